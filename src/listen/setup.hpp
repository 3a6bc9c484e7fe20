// What `listen` sets up on the service before it opens the relay session:
// the user's own CLI destination, the sources to listen to, the forwarding
// targets, and the connections from those sources to the CLI destination.
//
// Nothing is ever deleted. Every source that some target takes ends up
// connected, unpaused, with an event-type filter that lets through exactly
// the types the targets want; every other connection to the CLI destination
// is paused. Running it again converges on the same state, since each step
// first looks at what is there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/project_file.hpp"
#include "client/scope.hpp"
#include "json/value.hpp"
#include "listen/target.hpp"
#include "records/connections.hpp"
#include "records/destinations.hpp"
#include "records/sources.hpp"

namespace morvanta {
class ApiClient;
}

namespace morvanta::listen {

// What the set-up hands back to `listen`.
struct ListenContext {
  Scope scope;
  records::Destination destination;      // the user's CLI destination
  std::vector<records::Source> sources;  // listened to, in the service's order
  std::vector<Target> targets;           // one per forwarding spec, in order
};

// The connection filter for these event types: {"one_of": [...], "path":
// "event_type"}; none for an empty list.
std::optional<json::Value> event_type_filter(const std::vector<std::string>& types);

// "CLI ({})" with the e-mail up to its first "@" (all of it without one).
std::string cli_destination_name(std::string_view email);

// The first destination of type cli owned by `user_id`, or null. One with no
// owner or another owner is never the user's.
const records::Destination* find_cli_destination(
    const std::vector<records::Destination>& destinations, std::string_view user_id) noexcept;

// Whether two connection filters are the same; absent and null are both
// "no filter".
bool same_filter(const std::optional<json::Value>& a, const std::optional<json::Value>& b) noexcept;

// The requests that bring the connections to the CLI destination into the
// wanted state, in the order they are sent: first the updates, over the
// connections in the service's order; then one creation per listened source
// that has no connection yet.
struct ConnectionPlan {
  struct Update {
    std::string connection_id;
    records::ConnectionUpdate body;
  };
  struct Create {
    std::string source_name;  // for the error message
    records::NewConnection body;
  };
  std::vector<Update> updates;
  std::vector<Create> creations;
};

ConnectionPlan plan_connections(const std::vector<records::Connection>& connections,
                                std::string_view destination_id,
                                const std::vector<records::Source>& listened,
                                const std::vector<Target>& targets);

// Finds the user's CLI destination in the scope, or creates it. Errors: those
// of the list request unchanged; any failure of the creation under "could
// not make your CLI destination".
boost::asio::awaitable<records::Destination> ensure_cli_destination(const ApiClient& client,
                                                                    std::string scope_path,
                                                                    std::string user_id,
                                                                    std::string email);

// Reads the CLI destination's connections and sends the plan's requests one
// at a time; the first failure ends it. Errors: the list request's
// unchanged; "could not update a connection to your CLI destination";
// "could not connect {} to your CLI destination" (the source's name).
boost::asio::awaitable<void> sync_connections(const ApiClient& client, std::string scope_path,
                                              const records::Destination& destination,
                                              const std::vector<records::Source>& listened,
                                              const std::vector<Target>& targets);

// The whole set-up: scope, CLI destination, sources, targets, connections.
// Every forwarding spec is checked (source names, URL) before any connection is
// touched. Errors: those above, the scope's and the sources' requests', the
// targets', and "{} has no sources yet. Create one with `morvanta sources
// create <name>`, then listen again." (the scope's label).
boost::asio::awaitable<ListenContext> listen_setup(const ApiClient& client,
                                                   const ListenSettings& settings);

}  // namespace morvanta::listen
