#include "platform/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace morvanta {
namespace {

namespace asio = boost::asio;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Starts the opener; the child's pid, or -1 when it could not be started.
pid_t spawn_opener(const std::string& url) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Reaps the child if it has ended: its exit status, or -1 while it runs.
int try_reap(pid_t pid, bool& ended) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  ended = r != 0;
  if (r <= 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool is_web_link(std::string_view url) {
  if (!starts_with_nocase(url, "http://") && !starts_with_nocase(url, "https://")) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

asio::awaitable<bool> open_in_browser(std::string url) {
  if (!is_web_link(url)) co_return false;
  const pid_t pid = spawn_opener(url);
  if (pid < 0) co_return false;

  auto executor = co_await asio::this_coro::executor;
  bool ended = false;
  int code = -1;
  // A pidfd turns readable when the child ends, so the wait costs no thread.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor fd(executor, pidfd);
    co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    code = try_reap(pid, ended);
  } else {
    // Kernels without pidfd: look again every few milliseconds.
    asio::steady_timer timer(executor);
    for (;;) {
      code = try_reap(pid, ended);
      if (ended) break;
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  co_return ended && code == 0;
}

}  // namespace morvanta
