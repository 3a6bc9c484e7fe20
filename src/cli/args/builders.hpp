// Short ways to write command definitions: an option, a repeated option, a
// flag, a positional argument and a command, each with its help text.
#pragma once

#include <string>
#include <vector>

#include "cli/args/command.hpp"

namespace morvanta::cli::args {

// An option that takes one value: --long-name <VALUE_NAME>.
Arg option(std::string id, std::string long_name, std::string value_name, std::string help);

// An option whose values are kept in order, one per occurrence.
Arg list_option(std::string id, std::string long_name, std::string value_name, std::string help);

// An option without a value that sets true.
Arg flag(std::string id, std::string long_name, std::string help);

// A positional argument shown as <VALUE_NAME>.
Arg positional(std::string id, std::string value_name, std::string help);

Command command(std::string name, std::string about, std::vector<Arg> args = {});

}  // namespace morvanta::cli::args
