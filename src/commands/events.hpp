// The `events` commands: `list` collects the scope's stored events page by
// page and prints them as a table or JSON; `get` prints one event in full.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/args.hpp"
#include "json/timestamp.hpp"
#include "records/events.hpp"

namespace morvanta {

class ApiClient;
struct Scope;

// The criteria of one `events list`. Status and type go to the service as
// typed; the service judges them.
struct EventQuery {
  std::optional<std::string> source;      // a source's ID or name
  std::optional<std::string> status;
  std::optional<std::string> event_type;
  std::optional<std::uint64_t> since;     // seconds back from each request
  std::uint64_t limit = 20;
};

// The service never gets asked for more than this many events at once.
inline constexpr std::uint64_t event_page_limit = 100;

// Runs `events list` or `events get` and prints the result on standard
// output. Errors pass unchanged.
boost::asio::awaitable<void> events_command(const ApiClient& client, const Scope& scope,
                                            EventsCommands command);

// The scope's events that match, in the service's order: pages of at most
// 100 are asked for until `limit` events are collected, no cursor comes, a
// page comes empty or its cursor is one already followed (so a service
// cannot keep the list going for ever). A page longer than asked for is
// kept whole. With a source, it is looked up
// first (by ID, or by name without ASCII case).
boost::asio::awaitable<std::vector<records::EventSummary>> list_events(const ApiClient& client,
                                                                       const Scope& scope,
                                                                       EventQuery query);

// The query text of one page request: limit, source_id, status, event_type,
// after (`since` before `now`, with the "+00:00" offset) and cursor, each
// only when present, in that order.
std::string event_page_query(const EventQuery& query, const std::optional<std::string>& source_id,
                             const std::optional<std::string>& cursor, std::uint64_t page_size,
                             const json::Timestamp& now);

// GET `path` with the page's query; the answer as an EventPage.
boost::asio::awaitable<records::EventPage> fetch_event_page(const ApiClient& client,
                                                            std::string path,
                                                            const EventQuery& query,
                                                            std::optional<std::string> source_id,
                                                            std::optional<std::string> cursor,
                                                            std::uint64_t page_size);

}  // namespace morvanta
