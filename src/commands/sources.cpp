/*
 * Runs the `sources` subcommands, choosing the branch from the variant of parsed arguments. Each
 * branch awaits its request first and prints afterwards, so a failing request leaves as an
 * exception before any output. The request and the text for a new source are functions of their
 * own, usable without the printing around them.
 */
#include "commands/sources.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "commands/output.hpp"
#include "platform/error.hpp"
#include "platform/standard_output.hpp"
#include "platform/style.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> list_command(const ApiClient& client, const Scope& scope, bool json) {
  const std::vector<records::Source> sources = co_await list_sources(client, scope);
  // JSON is tested before emptiness, so a script gets JSON for an empty list too, not the
  // sentence.
  if (json) {
    print(to_json_pretty(sources) + "\n");
  } else if (sources.empty()) {
    print(safe_format("{} has no sources yet.\n", scope_label(scope)));
  } else {
    print(source_table(sources));
  }
}

asio::awaitable<void> create_command(const ApiClient& client, const Scope& scope,
                                     std::string name, bool json) {
  const records::Source source = co_await create_source(client, scope, std::move(name));
  print(json ? to_json_pretty(source) + "\n" : created_source_text(source));
}

}  // namespace

asio::awaitable<void> sources_command(const ApiClient& client, const Scope& scope,
                                      const SourcesCommands& command) {
  if (const auto* list = std::get_if<SourcesListArgs>(&command)) {
    co_await list_command(client, scope, list->json);
  } else {
    // `std::get` throws `std::bad_variant_access` on any other alternative, so a further
    // subcommand needs its own branch before this one.
    const auto& create = std::get<SourcesCreateArgs>(command);
    co_await create_command(client, scope, create.name, create.json);
  }
}

asio::awaitable<records::Source> create_source(const ApiClient& client, const Scope& scope,
                                               std::string name) {
  records::NewSource body;
  body.name = std::move(name);
  // `body` lives in this coroutine's frame, so it outlasts the awaited request.
  co_return co_await api_post_json<records::Source>(client, scoped_path(scope, "/sources"), body);
}

std::string created_source_text(const records::Source& source) {
  return safe_format("Created {} ({}). Send webhooks to:\n  {}\n", source.name, source.id,
                     source.url);
}

}  // namespace morvanta
