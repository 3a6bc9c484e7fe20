#include "platform/child_process.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/error.hpp"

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

}  // namespace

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

}  // namespace morvanta
