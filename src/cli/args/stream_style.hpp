// Whether the parser styles its own output (help, usage errors) on a stream.
// This is the parser's own rule, independent of --color.
#pragma once

namespace morvanta::cli::args {

// The decision from the environment's values (null when unset) and whether
// the stream is a terminal: never when NO_COLOR is non-empty; always when
// CLICOLOR_FORCE is non-empty; never when CLICOLOR is "0"; otherwise when the
// stream is a terminal and TERM is not "dumb".
bool style_decision(const char* no_color, const char* clicolor_force, const char* clicolor,
                    const char* term, bool is_terminal) noexcept;

// The decision for file descriptor `fd` (1 for help, 2 for errors), reading
// the environment.
bool styles_stream(int fd) noexcept;

}  // namespace morvanta::cli::args
