// Parsing a command line against a finished definition (see command.hpp).
//
// Grammar: words are read left to right at one command level at a time.
//   * A word that names a nested command (exactly) chooses it, unless an
//     option waits for its value or a positional value has just been taken;
//     the rest of the words belong to it. `help` names the built-in help
//     command, which takes command names.
//   * "--" ends the options: every later word is a positional value.
//   * "--name" or "--name=value" is a long option; "-abc" a cluster of
//     one-letter flags. Any other word beginning with "-" (but "-" alone) is
//     an option too, never a value: negative numbers need "=".
//   * Any other word is the value of the option before it, or the next
//     positional value.
// Global options are accepted at every level; the deepest command-line value
// wins. After a level's words: environment fallbacks, then defaults, then the
// checks (help when nothing is given, a required nested command, conflicts,
// required arguments).
//
// The parser never prints and never exits: the outcome says what to print
// where, and with which exit code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/command.hpp"
#include "cli/args/matches.hpp"
#include "cli/args/styled_text.hpp"

namespace morvanta::cli::args {

struct ParseOutcome {
  enum class Kind : std::uint8_t {
    matched,      // `matches` holds the result
    help,         // `text` is help for standard output, exit code 0
    version,      // `text` is the version line for standard output, exit code 0
    usage_error,  // `text` is for standard error (an error, or help when nothing
                  // was given), exit code 2
  };
  Kind kind = Kind::matched;
  Matches matches;
  StyledText text;

  bool to_stderr() const noexcept { return kind == Kind::usage_error; }
  int exit_code() const noexcept { return kind == Kind::usage_error ? 2 : 0; }
};

// `words[0]` is the program's path as invoked; the rest are its arguments,
// as bytes. `root` must be finished.
ParseOutcome parse(const Command& root, const std::vector<std::string>& words);

// The program's name in usage lines: the last component of `argv0`, or
// `fallback` when it has none or is not valid UTF-8.
std::string program_name(std::string_view argv0, std::string_view fallback);

// A usage error found after parsing (by the conversion of the matches):
// "error: " and the message, the top-level usage line and the closing hint.
StyledText raw_usage_error(const Command& root, std::string_view bin_name,
                           std::string_view message);

}  // namespace morvanta::cli::args
