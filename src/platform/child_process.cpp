#include "platform/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <system_error>

#include "platform/error.hpp"
#include "platform/signals_at_entry.hpp"

extern char** environ;

namespace morvanta {
namespace {

namespace asio = boost::asio;

// Reaps the child if it has ended: true with its status, false while it runs.
bool try_reap(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw Error::from_errno("waiting for a child process");
  return r != 0;
}

// What the posix_spawn functions return: 0, or the error.
void check(int code) {
  if (code != 0) throw Error::from_errno(code);
}

// The actions a child takes before it runs the program; destroyed with the
// object.
class SpawnActions {
 public:
  SpawnActions() {
    if (const int code = ::posix_spawn_file_actions_init(&actions_)) throw Error::from_errno(code);
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void open(int fd, const char* path, int flags) {
    check(::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0));
  }
  void dup2(int fd, int new_fd) {
    check(::posix_spawn_file_actions_adddup2(&actions_, fd, new_fd));
  }
  void close_from(int lowest) {
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
  }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The attributes of a child: every signal at its default action but those
// this program was started with ignored, which stay ignored, and none
// blocked, as a shell starts a program. Without them the child would
// inherit what this program ignores (SIGPIPE and SIGXFSZ always, SIGINT and
// SIGQUIT while an editor runs) and its signal mask.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (const int code = ::posix_spawnattr_init(&attributes_)) throw Error::from_errno(code);
    // The C library's own two signals (32 and 33) are named too: left out,
    // posix_spawn would set them to be ignored in the child, and so in the
    // program it runs.
    const sigset_t all = all_but_ignored_at_entry();
    sigset_t none;
    ::sigemptyset(&none);
    try {
      check(::posix_spawnattr_setsigdefault(&attributes_, &all));
      check(::posix_spawnattr_setsigmask(&attributes_, &none));
      check(::posix_spawnattr_setflags(&attributes_,
                                       POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    } catch (const Error&) {
      ::posix_spawnattr_destroy(&attributes_);
      throw;
    }
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Ends a child that is still running when the object goes and no one has
// waited for it: SIGKILL, then reaped. The way out of last resort, for a wait
// whose coroutine is destroyed before it ends; the killed child ends at once.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) noexcept : pid_(pid) {}
  ~ChildGuard() { kill_and_reap(); }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  // The child was reaped, or cannot be waited for: nothing more to do.
  void release() noexcept { pid_ = -1; }

  void kill_and_reap() noexcept {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

}  // namespace

pid_t start_program(const std::vector<std::string>& words, ChildStreams streams) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  SpawnActions actions;
  if (streams.is_null_device()) {
    for (int fd = 0; fd <= 2; ++fd) actions.open(fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  } else if (streams.fd() >= 0) {
    // A descriptor duplicated onto itself loses close-on-exec in the child.
    for (int fd = 0; fd <= 2; ++fd) actions.dup2(streams.fd(), fd);
  }
  actions.close_from(3);
  const SpawnAttributes attributes;
  pid_t pid = 0;
  if (const int code =
          ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ)) {
    const std::error_code ec(code, std::generic_category());
    throw Error::io(ec, code == ENOENT ? "program not found" : ec.message());
  }
  return pid;
}

asio::awaitable<int> wait_for_child(pid_t pid) {
  auto executor = co_await asio::this_coro::executor;
  int status = 0;
  // A pidfd turns readable when the child ends, so the wait costs no thread.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor fd(executor, pidfd);
    co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    while (!try_reap(pid, status)) {
      // Readable means ended; reaping right after can still race the kernel.
      co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
    co_return status;
  }
  // Kernels without pidfd: look again every few milliseconds.
  asio::steady_timer timer(executor);
  while (!try_reap(pid, status)) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return status;
}

asio::awaitable<int> wait_for_child_or_end_it(pid_t pid, std::chrono::milliseconds grace) {
  ChildGuard guard(pid);
  std::exception_ptr cancelled;
  try {
    const int status = co_await wait_for_child(pid);
    guard.release();
    co_return status;
  } catch (const Error&) {
    guard.release();  // not ours to wait for any more: never signal that pid
    throw;
  } catch (const boost::system::system_error&) {
    // The wait was cancelled: end the child, then go on with the cancellation.
    cancelled = std::current_exception();
  }

  // The coroutine's cancellation state stays as it is for the caller; the
  // waits below must not fail on it at once.
  const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);  // a stopped child hears SIGTERM only once it runs
  try {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, grace);
    // Reaped even when the grace ran out at the same moment: then the pid
    // is no longer ours to signal.
    bool reaped = false;
    auto reap = [&]() -> asio::awaitable<void> {
      co_await wait_for_child(pid);
      reaped = true;
    };
    co_await (reap() || timer.async_wait(asio::use_awaitable));
    if (reaped) guard.release();
  } catch (const Error&) {
    guard.release();
  } catch (const boost::system::system_error&) {
    // Cancelled again: no more grace, the guard kills it now.
  }
  guard.kill_and_reap();
  co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
  std::rethrow_exception(cancelled);
}

}  // namespace morvanta
