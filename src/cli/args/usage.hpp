// Usage lines: the one of the help text and the ones that usage errors show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/args/command.hpp"
#include "cli/args/styled_text.hpp"

namespace morvanta::cli::args {

// The ids of the command's required arguments, in declaration order.
std::vector<std::string> required_ids(const Command& cmd);

// An argument as a usage line shows it: the option's name in bold with its
// value name, or a positional as "<NAME>" (`required`) or "[NAME]".
StyledText usage_piece(const Arg& arg, bool required);

// The usage line of the help text, without its heading: the program and
// command path, "[OPTIONS]" when the command has options to give, its
// positionals ("<REQUIRED>", "[OPTIONAL]") and "<COMMAND>" for a command that
// requires a nested one. `required` adds arguments that the command line has
// made required.
StyledText help_usage(const Command& cmd, std::string_view bin_name,
                      const std::vector<std::string>& required = {});

// The usage line of an error that names what was given: the program and
// command path, then the options among `used` (as given, in that order), then
// every positional: the required ones and those in `used` as "<NAME>", the
// rest as "[NAME]". Falls back to help_usage when `used` is empty.
StyledText usage_for(const Command& cmd, std::string_view bin_name,
                     const std::vector<std::string>& used,
                     const std::vector<std::string>& required);

// "Usage: " (the heading styled) followed by the line.
StyledText with_usage_heading(const StyledText& usage);

// The missing ones among `required` and `extra` as an error lists them:
// options first, then positionals by position, each as "<NAME>" or
// "--name <VALUE>".
std::vector<std::string> missing_required(const Command& cmd,
                                          const std::vector<std::string>& required,
                                          const std::vector<std::string>& extra,
                                          const std::vector<std::string>& present);

}  // namespace morvanta::cli::args
