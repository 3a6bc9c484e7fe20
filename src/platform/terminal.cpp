#include "platform/terminal.hpp"

#include <unistd.h>

namespace morvanta {

bool is_terminal(int fd) noexcept { return fd >= 0 && ::isatty(fd) == 1; }

bool is_terminal(StdStream stream) noexcept {
  switch (stream) {
    case StdStream::in: return is_terminal(STDIN_FILENO);
    case StdStream::out: return is_terminal(STDOUT_FILENO);
    case StdStream::err: return is_terminal(STDERR_FILENO);
  }
  return false;
}

}  // namespace morvanta
