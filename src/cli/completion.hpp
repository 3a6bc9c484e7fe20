// Shell completion scripts generated from the command-line definition.
#pragma once

#include <string>

#include "cli/args/command.hpp"
#include "commands/args.hpp"

namespace morvanta::cli {

// The completion script for `shell` that completes the command line of
// `root` (a finished definition, see args::finish_command), registered for
// the program named `root.name`: its commands and nested commands (the
// built-in `help` command completes the names of the commands beside it),
// its options with the global ones at every level, and the possible values
// of enumerated options and positionals. Hidden options are never offered,
// though their values are stepped over. The script is to be sourced (bash,
// zsh, fish, elvish, PowerShell) or, for zsh, autoloaded from $fpath as
// `_<name>`.
std::string completion_script(Shell shell, const args::Command& root);

}  // namespace morvanta::cli
