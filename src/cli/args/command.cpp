/*
 * Completes a command tree in place and looks things up in it. finish() works from the root down
 * and hands the global options gathered so far to each nested command by value, so siblings never
 * see one another's. The find_ methods scan the vectors in order and return a pointer into them,
 * or null when nothing matches; pointers taken before finishing may dangle, because finishing
 * appends to the same vectors.
 */
#include "cli/args/command.hpp"

#include <cstdlib>
#include <utility>

namespace morvanta::cli::args {
namespace {

// Help and version come after every declared option in help listings.
constexpr std::size_t builtin_display_order = 999;

Arg builtin_flag(std::string name, char short_name, std::string help, ArgAction action) {
  Arg arg;
  // Copied rather than moved, because the next line still needs the name.
  arg.id = name;
  arg.long_name = std::move(name);
  arg.short_name = short_name;
  arg.help = std::move(help);
  arg.action = action;
  arg.display_order = builtin_display_order;
  return arg;
}

Arg help_flag(bool long_help_exists) {
  Arg arg = builtin_flag("help", 'h',
                         long_help_exists ? "Print help (see more with '--help')" : "Print help",
                         ArgAction::help);
  if (long_help_exists) arg.long_help = "Print help (see a summary with '-h')";
  return arg;
}

Arg version_flag() { return builtin_flag("version", 'V', "Print version", ArgAction::version); }

// Built complete, positional count included, because finish() never runs on it; hence it has no
// help flag and no global options.
Command help_command() {
  Arg names;
  names.id = "subcommand";
  names.value_name = "COMMAND";
  names.help = std::string(help_command_arg_help);
  names.action = ArgAction::append;
  names.positional = true;
  names.multiple = true;
  Command cmd;
  cmd.name = "help";
  cmd.about = std::string(help_command_about);
  cmd.args.push_back(std::move(names));
  cmd.is_help_command = true;
  cmd.positional_count = 1;
  return cmd;
}

void finish(Command& cmd, std::vector<Arg> globals, bool is_root) {
  std::size_t order = 0;
  cmd.positional_count = 0;
  cmd.long_help_exists = !cmd.long_about.empty();
  for (Arg& arg : cmd.args) {
    if (arg.positional) {
      ++cmd.positional_count;
    } else {
      // Positionals take no number: an option, a positional and an option get 0, nothing and 1.
      arg.display_order = order++;
    }
    if (!arg.env_name.empty()) {
      // An unset variable leaves env_value empty, while one set to "" stores an empty text.
      if (const char* value = std::getenv(arg.env_name.c_str())) arg.env_value = value;
    }
    if (!arg.long_help.empty()) cmd.long_help_exists = true;
    if (arg.global) {
      // Copied after the order and environment value are set, so nested commands inherit both. A
      // copy may therefore share its display order with one of their own options.
      Arg copy = arg;
      copy.propagated = true;
      globals.push_back(std::move(copy));
    }
  }
  // Added after the loop, which would otherwise renumber it and whose references a growing vector
  // would invalidate.
  cmd.args.push_back(help_flag(cmd.long_help_exists));
  if (is_root && !cmd.version.empty()) cmd.args.push_back(version_flag());
  if (!is_root) {
    for (const Arg& global : globals) {
      // A command's own argument wins over an inherited one with the same id.
      if (!cmd.find_arg(global.id)) cmd.args.push_back(global);
    }
  }
  for (Command& sub : cmd.subcommands) finish(sub, globals, false);
  // Appended after the recursion so that finish() does not visit it.
  if (!cmd.subcommands.empty()) cmd.subcommands.push_back(help_command());
}

}  // namespace

const Arg* Command::find_arg(std::string_view id) const noexcept {
  for (const Arg& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_long(std::string_view long_name) const noexcept {
  for (const Arg& arg : args) {
    if (!arg.positional && !arg.long_name.empty() && arg.long_name == long_name) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_short(char short_name) const noexcept {
  for (const Arg& arg : args) {
    if (!arg.positional && arg.short_name != 0 && arg.short_name == short_name) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_positional(std::size_t index) const noexcept {
  for (const Arg& arg : args) {
    // The index drops only at positionals, since && stops early for options. For index 1, the
    // first positional lowers it to 0 and the second matches.
    if (arg.positional && index-- == 0) return &arg;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const noexcept {
  for (const Command& sub : subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

void finish_command(Command& root) { finish(root, {}, true); }

std::string arg_display(const Arg& arg) {
  std::string text;
  if (arg.positional) {
    text = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.multiple) text += "...";
    return text;
  }
  if (!arg.long_name.empty()) {
    text = "--" + arg.long_name;
  } else {
    // Reached only without a long name, so the short name has to be set.
    text = std::string("-") + arg.short_name;
  }
  if (arg.takes_value()) text += " <" + arg.value_name + ">";
  return text;
}

}  // namespace morvanta::cli::args
