#include "platform/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ascii.hpp"
#include "platform/child_process.hpp"
#include "platform/error.hpp"

extern char** environ;

namespace morvanta {
namespace {

namespace asio = boost::asio;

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

}  // namespace

bool is_web_link(std::string_view url) {
  if (!starts_with_ignoring_ascii_case(url, "http://") &&
      !starts_with_ignoring_ascii_case(url, "https://")) {
    return false;
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

asio::awaitable<bool> open_in_browser(std::string url) {
  if (!is_web_link(url)) co_return false;
  const pid_t pid = spawn_opener(url);
  if (pid < 0) co_return false;

  int status = -1;
  try {
    status = co_await wait_for_child(pid);
  } catch (const Error&) {
    // An opener we cannot wait for counts as one that failed: the caller
    // then shows the link to open by hand.
    co_return false;
  }
  co_return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace morvanta
