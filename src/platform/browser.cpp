#include "platform/browser.hpp"

#include <sys/wait.h>

#include "platform/ascii.hpp"
#include "platform/child_process.hpp"
#include "platform/error.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

// Starts the opener; the child's pid, or -1 when it could not be started.
pid_t start_opener(const std::string& url) {
  try {
    return start_program({"xdg-open", url}, ChildStreams::null_device());
  } catch (const Error&) {
    // No opener to run: the caller shows the link to open by hand.
    return -1;
  }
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
  const pid_t pid = start_opener(url);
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
