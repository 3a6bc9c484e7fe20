// Starting a program as a child process, and waiting for it from a
// coroutine.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace morvanta {

// What a started program gets as standard input, output and error.
class ChildStreams {
 public:
  // This program's own descriptors 0, 1 and 2 (the terminal it runs on).
  static constexpr ChildStreams shared() noexcept { return ChildStreams(kShared); }
  // /dev/null, read-only as 0 and write-only as 1 and 2.
  static constexpr ChildStreams null_device() noexcept {
    return ChildStreams(kNullDevice);
  }
  // The open descriptor `fd` of this program as each of 0, 1 and 2 (a
  // terminal opened read-write, for one).
  static constexpr ChildStreams descriptor(int fd) noexcept { return ChildStreams(fd); }

  bool is_null_device() const noexcept { return fd_ == kNullDevice; }
  // The descriptor given as 0, 1 and 2; -1 unless made by descriptor().
  int fd() const noexcept { return fd_ >= 0 ? fd_ : -1; }

 private:
  static constexpr int kShared = -1;
  static constexpr int kNullDevice = -2;
  constexpr explicit ChildStreams(int fd) noexcept : fd_(fd) {}
  int fd_;
};

// Starts the program `words[0]` (looked up on PATH, no shell) with the other
// words as its arguments and this program's environment. It gets the
// descriptors 0, 1 and 2 as `streams` says and no other: whatever else this
// program holds open (connections, pipes, files) is closed in the child,
// close-on-exec or not. It starts with every signal at its default action but
// those this program was started with ignored, which stay ignored (as `nohup`
// means), and none blocked, whatever else this program ignores or blocks.
// Returns its pid. Throws Error::io with the system's
// error, "program not found" when there is no such program. `words` must not
// be empty.
pid_t start_program(const std::vector<std::string>& words, ChildStreams streams);

// Waits for the child `pid` to end without holding a thread (a pidfd, or a
// short poll on kernels without one) and reaps it; its wait status, as
// waitpid gives it. Throws an I/O error when the child cannot be waited for.
boost::asio::awaitable<int> wait_for_child(pid_t pid);

// wait_for_child, for a child that must not outlive the wait. When the wait
// is cancelled (asio's per-operation cancellation), the child gets SIGTERM
// (and SIGCONT, should it be stopped), then up to `grace` to end, then
// SIGKILL; it is reaped, and the cancellation goes on as the wait's own
// error. A coroutine destroyed while it waits kills and reaps the child.
boost::asio::awaitable<int> wait_for_child_or_end_it(pid_t pid,
                                                     std::chrono::milliseconds grace);

}  // namespace morvanta
