// The help and version texts of a command.
//
// Help is laid out for 100 columns and never wrapped. Blocks: the about (or
// the long about in the full help), the usage line, "Commands:",
// "Arguments:", "Options:" and the after-help text, one empty line apart.
// Short help puts the help texts in one column four spaces after the widest
// entry, or, when that column starts past 40 and some text would not fit,
// each on the line below its entry. Full help (only for commands that have a
// long text) always puts them below, with the annotations on lines of their
// own and an empty line between entries.
#pragma once

#include <string>
#include <string_view>

#include "cli/args/command.hpp"
#include "cli/args/styled_text.hpp"

namespace morvanta::cli::args {

inline constexpr std::size_t help_width = 100;

// `use_long` asks for the full help; it applies only when the command has a
// long text (Command::long_help_exists).
StyledText render_help(const Command& cmd, std::string_view bin_name, bool use_long);

// "{name} {version}\n".
std::string render_version(const Command& root);

}  // namespace morvanta::cli::args
