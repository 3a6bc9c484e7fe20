// Starting a program as a child process, and waiting for it from a
// coroutine.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace morvanta {

// What a started program gets as standard input, output and error.
enum class ChildStreams {
  shared,       // this program's own (the terminal it runs on)
  null_device,  // /dev/null
};

// Starts the program `words[0]` (looked up on PATH, no shell) with the other
// words as its arguments and this program's environment. It gets the
// descriptors 0, 1 and 2 as `streams` says and no other: whatever else this
// program holds open (connections, pipes, files) is closed in the child,
// close-on-exec or not. Returns its pid. Throws Error::io with the system's
// error, "program not found" when there is no such program. `words` must not
// be empty.
pid_t start_program(const std::vector<std::string>& words, ChildStreams streams);

// Waits for the child `pid` to end without holding a thread (a pidfd, or a
// short poll on kernels without one) and reaps it; its wait status, as
// waitpid gives it. Throws an I/O error when the child cannot be waited for.
boost::asio::awaitable<int> wait_for_child(pid_t pid);

}  // namespace morvanta
