// The command runner: carries one invocation from the parsed command line to
// its result. Errors are thrown as morvanta::Error; only main prints them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "commands/args.hpp"

namespace morvanta::cli {

boost::asio::awaitable<void> run(Cli cli);

}  // namespace morvanta::cli
