// The definition of morvanta's whole command line: the top-level command with
// its global options and the nine commands with every argument and help text.
#pragma once

#include <string_view>

#include "cli/args/command.hpp"

namespace morvanta::cli {

// The server used when neither --server nor MORVANTA_SERVER gives one.
inline constexpr std::string_view default_server_url = "https://api.morvanta.io";

inline constexpr std::string_view program_version = "0.2.0";

// Builds the finished definition (see args::finish_command). Reads
// MORVANTA_SERVER, MORVANTA_API_URL, MORVANTA_PROJECT and MORVANTA_ENV anew on
// every call.
args::Command cli_command();

}  // namespace morvanta::cli
