/*
 * Keeps the precedence rule free of process state: one function reads the environment and the
 * terminal, the other decides from plain values. The checks run in order and the first match wins.
 */
#include "cli/args/stream_style.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/terminal.hpp"

namespace morvanta::cli::args {
namespace {

bool non_empty(const char* value) noexcept { return value != nullptr && *value != '\0'; }

}  // namespace

bool style_decision(const char* no_color, const char* clicolor_force, const char* clicolor,
                    const char* term, bool is_terminal) noexcept {
  if (non_empty(no_color)) return false;
  if (non_empty(clicolor_force)) return true;
  // Null is excluded before strcmp; "" or "1" falls through to the terminal check.
  if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
  return is_terminal && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

bool styles_stream(int fd) noexcept {
  return style_decision(std::getenv("NO_COLOR"), std::getenv("CLICOLOR_FORCE"),
                        std::getenv("CLICOLOR"), std::getenv("TERM"), is_terminal(fd));
}

}  // namespace morvanta::cli::args
