// Takes the parser's result out into the `Cli` record.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/args/matches.hpp"
#include "commands/args.hpp"

namespace morvanta::cli {

// The matches lack something the definition guarantees. The message is
// reported like a usage error, against a freshly built definition.
class MatchesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Moves the values out of `matches` (from cli_command's definition): the
// global options, then the chosen command and its arguments. Throws
// MatchesError with one of "the following required argument was not
// provided: {id}", "a subcommand is required but one was not provided" or
// "the subcommand '{name}' wasn't recognized".
Cli cli_from_matches(args::Matches&& matches);

}  // namespace morvanta::cli
