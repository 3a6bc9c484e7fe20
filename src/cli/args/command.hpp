// The data model of the declarative command-line parser.
//
// A command line is described as plain data: a root `Command` with its
// arguments (`Arg`: positionals, options and flags) and nested commands. The
// definitions are written as aggregates, then `finish_command` completes the
// tree the way the parser, the help renderer and the completion generators
// read it:
//
//   * every command gets the built-in help flag (`-h`, `--help`), the root also
//     the version flag (`-V`, `--version`) when it has a version;
//   * every command with nested commands gets the built-in `help` command last;
//   * the root's global options are copied into every nested command (not into
//     the built-in `help` commands), after the command's own arguments and its
//     help flag, with `propagated` set;
//   * environment fallbacks are read (`env_value`) and display orders assigned.
//
// After `finish_command`, `Command::args` of any command lists, in order: its
// own arguments as declared, its help flag, the root's version flag (root
// only), then the propagated global options. Hidden arguments stay in the
// list (they parse) but no help or completion shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta::cli::args {

// What an occurrence of an argument does.
enum class ArgAction : std::uint8_t {
  set,       // one value, at most one occurrence per command level
  append,    // one value per occurrence, any number of occurrences, in order
  set_true,  // a flag: no value, at most one occurrence
  help,      // the built-in help flag: print help and stop
  version,   // the built-in version flag: print the version and stop
};

// How a value's text is read.
enum class ValueKind : std::uint8_t {
  text,    // any valid UTF-8, kept exactly as given
  u64,     // optional "+" then decimal digits, fitting in 64 bits unsigned
  i64,     // optional "+" or "-" then decimal digits, fitting in 64 bits signed
  choice,  // exactly one of `possible_values`, compared case-sensitively
};

struct Arg {
  std::string id;          // the key under which the value is stored
  std::string long_name;   // the option's name without "--"; empty for a positional
  char short_name = 0;     // the option's one-letter name without "-"; 0 for none
  std::string value_name;  // shown as <VALUE_NAME>; empty for flags
  std::string help;        // one line; may be empty
  std::string long_help;   // the full help's text in place of `help`; may be empty
  ArgAction action = ArgAction::set;
  ValueKind value_kind = ValueKind::text;
  std::vector<std::string> possible_values;  // for ValueKind::choice, in order
  bool positional = false;                   // positionals are numbered in declaration order
  bool required = false;
  bool multiple = false;                     // a positional that takes every remaining word
  bool global = false;                       // accepted by every nested command as well
  bool hidden = false;                       // parses, but no help or completion lists it
  std::string env_name;                      // environment fallback; empty for none
  std::optional<std::string> default_value;  // a text read like a given value
  std::vector<std::string> conflicts;        // ids that must not be given with this
  std::vector<std::string> requires_ids;     // ids that must be given with this

  // Set by finish_command.
  std::optional<std::string> env_value;  // the variable's value when it was read
  std::size_t display_order = 0;         // help lists options by this, then name
  bool propagated = false;               // a copy of an ancestor's global option

  bool takes_value() const noexcept {
    return action == ArgAction::set || action == ArgAction::append;
  }
  bool is_option() const noexcept { return !positional; }
};

struct Command {
  std::string name;        // the word on the command line
  std::string about;       // one line: the command list and the short help
  std::string long_about;  // the full help's text in place of `about`; may be empty
  std::string after_help;  // printed after the options in both helps; may be empty
  std::string version;     // root only: enables -V/--version; may be empty
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  bool subcommand_required = false;  // a nested command must be given
  bool help_when_empty = false;      // nothing given at all: show help (exit 2)

  // Set by finish_command.
  bool is_help_command = false;   // the built-in `help` command
  bool long_help_exists = false;  // --help differs from -h (there is a long about)
  std::size_t positional_count = 0;

  const Arg* find_arg(std::string_view id) const noexcept;
  const Arg* find_long(std::string_view long_name) const noexcept;
  const Arg* find_short(char short_name) const noexcept;
  const Arg* find_positional(std::size_t index) const noexcept;  // 0-based
  const Command* find_subcommand(std::string_view name) const noexcept;
};

// The texts of the built-in arguments and command.
inline constexpr std::string_view help_command_about =
    "Print this message or the help of the given subcommand(s)";
inline constexpr std::string_view help_command_arg_help = "Print help for the subcommand(s)";

// Completes a definition as described at the top of this file, once: build
// the definition anew rather than finishing it twice. Reads the environment
// variables named by `env_name`.
void finish_command(Command& root);

// The display of an argument in messages: "--name <VALUE>", "--flag",
// "<NAME>" (required positional), "[NAME]" (optional), with "..." after a
// positional that takes several values.
std::string arg_display(const Arg& arg);

}  // namespace morvanta::cli::args
