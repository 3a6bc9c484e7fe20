// The `sources` commands: `list` prints the scope's sources, `create` makes
// one and prints where providers send their webhooks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/api_client.hpp"
#include "client/scope.hpp"
#include "commands/args.hpp"
#include "records/sources.hpp"

namespace morvanta {

// Runs `list` or `create` in the scope and prints on standard output: with
// `--json` the service's records as pretty JSON and a newline; else the
// sources table or "{label} has no sources yet.\n" (`list`), or
// "Created {name} ({id}). Send webhooks to:\n  {url}\n" (`create`). Errors
// pass unchanged and nothing is printed after one.
boost::asio::awaitable<void> sources_command(const ApiClient& client, const Scope& scope,
                                             const SourcesCommands& command);

// POSTs a source with `name` exactly as given (every other field null) and
// returns the service's record of it.
boost::asio::awaitable<records::Source> create_source(const ApiClient& client, const Scope& scope,
                                                      std::string name);

// The two lines printed after `create` without `--json`.
std::string created_source_text(const records::Source& source);

}  // namespace morvanta
