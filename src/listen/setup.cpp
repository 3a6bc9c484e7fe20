/*
 * Brings the user's CLI destination and its connections into line with the forwarding targets.
 * plan_connections does no I/O: it compares fetched connections with the listened sources and
 * returns the needed requests as data, which sync_connections then sends. listen_setup fixes the
 * order, because each step feeds the next: the scope gives the path and user, the destination
 * gives the ID to list connections by, and the sources are needed to resolve the targets.
 */
#include "listen/setup.hpp"

#include <utility>

#include <fmt/format.h>

#include "client/api_client.hpp"
#include "platform/error.hpp"

namespace morvanta::listen {
namespace {

bool lists_source(const std::vector<records::Source>& sources, std::string_view id) noexcept {
  for (const auto& s : sources) {
    if (s.id == id) return true;
  }
  return false;
}

bool has_connection(const std::vector<records::Connection>& connections,
                    std::string_view source_id) noexcept {
  for (const auto& c : connections) {
    if (c.source_id == source_id) return true;
  }
  return false;
}

// Both a missing type list (some target takes every type) and an empty one come out as no filter.
// The empty one arises only for a source that no target takes.
std::optional<json::Value> wanted_filter(const std::vector<Target>& targets,
                                         std::string_view source_id) {
  const auto types = wanted_event_types(targets, source_id);
  if (!types) return std::nullopt;
  return event_type_filter(*types);
}

// A cleared patch field is sent as null and removes the stored filter. A field left unset is
// omitted from the body, so the stored filter stays.
json::Patch<json::Value> filter_patch(std::optional<json::Value> filter) {
  if (!filter) return json::Patch<json::Value>::cleared();
  return json::Patch<json::Value>::set(std::move(*filter));
}

}  // namespace

std::optional<json::Value> event_type_filter(const std::vector<std::string>& types) {
  if (types.empty()) return std::nullopt;
  json::Array one_of;
  one_of.reserve(types.size());
  // The caller's order is kept. It matters because same_filter treats ["a","b"] and ["b","a"] as
  // different.
  for (const auto& t : types) one_of.emplace_back(t);
  return json::Value(json::Object{{"one_of", std::move(one_of)}, {"path", "event_type"}});
}

std::string cli_destination_name(std::string_view email) {
  // Without an "@", find gives npos, which substr cuts down to the length of the text.
  return fmt::format("CLI ({})", email.substr(0, email.find('@')));
}

const records::Destination* find_cli_destination(
    const std::vector<records::Destination>& destinations, std::string_view user_id) noexcept {
  for (const auto& d : destinations) {
    // The result points into the caller's vector, so it holds only while that vector lives
    // unchanged.
    if (d.type == records::DestinationType::cli && d.owner_id && *d.owner_id == user_id) return &d;
  }
  return nullptr;
}

bool same_filter(const std::optional<json::Value>& a,
                 const std::optional<json::Value>& b) noexcept {
  const bool a_none = !a || a->is_null();
  const bool b_none = !b || b->is_null();
  // With at least one side empty, they match only if both are: null against {} compares true with
  // false and so differs.
  if (a_none || b_none) return a_none == b_none;
  return *a == *b;
}

ConnectionPlan plan_connections(const std::vector<records::Connection>& connections,
                                std::string_view destination_id,
                                const std::vector<records::Source>& listened,
                                const std::vector<Target>& targets) {
  ConnectionPlan plan;
  for (const auto& connection : connections) {
    std::optional<json::Value> wanted = wanted_filter(targets, connection.source_id);
    if (lists_source(listened, connection.source_id)) {
      // Both conditions are needed: a paused connection with the right filter still has to be
      // unpaused.
      if (!connection.paused && same_filter(connection.filter, wanted)) continue;
      records::ConnectionUpdate body;
      body.paused = false;
      // The update carries both fields even when only one of them differs.
      body.filter = filter_patch(std::move(wanted));
      plan.updates.push_back({connection.id, std::move(body)});
    } else if (!connection.paused) {
      records::ConnectionUpdate body;
      // The filter stays unset here, so pausing does not touch what the service has stored.
      body.paused = true;
      plan.updates.push_back({connection.id, std::move(body)});
    }
  }
  for (const auto& source : listened) {
    // Paused connections count too, since the loop above has already planned their unpausing.
    // Creating another would give the source two connections.
    if (has_connection(connections, source.id)) continue;
    records::NewConnection body;
    body.source_id = source.id;
    body.destination_id = std::string(destination_id);
    body.filter = wanted_filter(targets, source.id);
    plan.creations.push_back({source.name, std::move(body)});
  }
  return plan;
}

// The strings are taken by value so that they live in the coroutine frame across suspensions; the
// client is only referenced and must outlive the call.
boost::asio::awaitable<records::Destination> ensure_cli_destination(const ApiClient& client,
                                                                    std::string scope_path,
                                                                    std::string user_id,
                                                                    std::string email) {
  const std::string path = scope_path + "/destinations";
  auto destinations = co_await api_get_json<std::vector<records::Destination>>(client, path);
  // This returns a copy, as the pointer leads into the local list.
  if (const auto* mine = find_cli_destination(destinations, user_id)) co_return *mine;

  records::NewDestination body;
  body.name = cli_destination_name(email);
  body.type = "cli";
  try {
    auto created = co_await api_post_json<records::CreatedDestination>(client, path, body);
    co_return std::move(created.destination);
  } catch (Error& e) {
    throw std::move(e).context("could not make your CLI destination");
  }
}

boost::asio::awaitable<void> sync_connections(const ApiClient& client, std::string scope_path,
                                              const records::Destination& destination,
                                              const std::vector<records::Source>& listened,
                                              const std::vector<Target>& targets) {
  // The ID goes into the query as it is: the service's IDs need no escaping.
  const auto connections = co_await api_get_json<std::vector<records::Connection>>(
      client, fmt::format("{}/connections?destination_id={}", scope_path, destination.id));
  // The whole plan comes from one reading of the connections. If a request fails midway, those
  // already sent stay applied, and the next run plans from a fresh list.
  ConnectionPlan plan = plan_connections(connections, destination.id, listened, targets);

  for (auto& update : plan.updates) {
    try {
      co_await api_patch_json<records::Connection>(
          client, fmt::format("{}/connections/{}", scope_path, path_segment(update.connection_id)),
          update.body);
    } catch (Error& e) {
      throw std::move(e).context("could not update a connection to your CLI destination");
    }
  }
  for (auto& create : plan.creations) {
    try {
      co_await api_post_json<records::Connection>(client, scope_path + "/connections",
                                                  create.body);
    } catch (Error& e) {
      throw std::move(e).context(
          fmt::format("could not connect {} to your CLI destination", create.source_name));
    }
  }
}

boost::asio::awaitable<ListenContext> listen_setup(const ApiClient& client,
                                                   const ListenSettings& settings) {
  Scope scope = co_await resolve_scope(client, settings.project, settings.environment);
  const std::string scope_path = scoped_path(scope, "");

  records::Destination destination =
      co_await ensure_cli_destination(client, scope_path, scope.user_id, scope.user_email);

  std::vector<records::Source> sources = co_await list_sources(client, scope);
  // Without this check, specs that name no source would build targets and the set-up would succeed
  // with nothing to listen to. The CLI destination already exists at this point.
  if (sources.empty()) {
    throw Error(fmt::format(
        "{} has no sources yet. Create one with `morvanta sources create <name>`, then listen "
        "again.",
        scope_label(scope)));
  }

  std::vector<Target> targets = build_targets(settings.forward, sources);
  std::vector<records::Source> listened = filter_sources(sources, targets);

  co_await sync_connections(client, scope_path, destination, listened, targets);
  // The moves come last because sync_connections reads the destination, sources and targets by
  // reference and must have finished with them.
  co_return ListenContext{std::move(scope), std::move(destination), std::move(listened),
                          std::move(targets)};
}

}  // namespace morvanta::listen
