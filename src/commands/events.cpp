/*
 * Runs the two event commands: it fetches through the API client, then prints either JSON or text
 * for a person. Listing first turns a source given by name into its ID, then follows the service's
 * cursors from page to page and gathers the events in one vector. The coroutines take the client
 * and the scope by reference, so both must outlive the awaited call.
 */
#include "commands/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "client/api_client.hpp"
#include "client/scope.hpp"
#include "commands/event_detail.hpp"
#include "commands/event_query.hpp"
#include "commands/output.hpp"
#include "platform/error.hpp"
#include "platform/standard_output.hpp"
#include "platform/style.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> get_command(const ApiClient& client, const Scope& scope,
                                  const EventsGetArgs& args) {
  const records::Event event = co_await get_event(client, scope, args.id);
  // The detail text brings its own final newline; the JSON needs one added.
  print(args.json ? to_json_pretty(event) + "\n" : event_detail_text(event));
}

asio::awaitable<void> list_command(const ApiClient& client, const Scope& scope,
                                   const EventsListArgs& args) {
  EventQuery query{args.source, args.status, args.event_type, std::nullopt, args.limit};
  // A bad window fails before anything is sent.
  if (args.since) query.since = parse_duration(*args.since);

  const std::vector<records::EventSummary> events =
      co_await list_events(client, scope, std::move(query));
  if (args.json) {
    // JSON is chosen before the test for an empty list, so a script gets JSON even when nothing
    // matches.
    print(to_json_pretty(events) + "\n");
  } else if (events.empty()) {
    print(safe_format("No events in {} match.\n", scope_label(scope)));
  } else {
    // Only the table needs the sources, so the other two outputs spare this request.
    const std::vector<records::Source> sources = co_await list_sources(client, scope);
    print(event_table(events, sources));
  }
}

}  // namespace

asio::awaitable<void> events_command(const ApiClient& client, const Scope& scope,
                                     EventsCommands command) {
  // `get` points into `command`, which lives in this coroutine's frame until the awaited command
  // is done. Whatever is not a get is taken as a list; std::get would throw on a further
  // alternative.
  if (const auto* get = std::get_if<EventsGetArgs>(&command)) {
    co_await get_command(client, scope, *get);
  } else {
    co_await list_command(client, scope, std::get<EventsListArgs>(command));
  }
}

asio::awaitable<std::vector<records::EventSummary>> list_events(const ApiClient& client,
                                                                const Scope& scope,
                                                                EventQuery query) {
  std::optional<std::string> source_id;
  // Looked up before the first page, so a source that cannot be found ends the listing before
  // events are asked for.
  if (query.source) source_id = (co_await find_source(client, scope, *query.source)).id;

  std::vector<records::EventSummary> collected;
  std::optional<std::string> cursor;
  // The cursors already followed: a service that hands one out again, or
  // answers an empty page, would otherwise be asked for ever.
  std::set<std::string> followed;
  const std::string path = scoped_path(scope, "/events");
  while (collected.size() < query.limit) {
    // The loop's condition keeps the subtraction from wrapping below zero. A limit of 250 asks for
    // 100, 100 and 50 when pages come full; a limit of 0 asks for no page.
    const std::uint64_t page_size = std::min(event_page_limit, query.limit - collected.size());
    records::EventPage page =
        co_await fetch_event_page(client, path, query, source_id, cursor, page_size);
    if (page.data.empty()) break;
    collected.insert(collected.end(), std::make_move_iterator(page.data.begin()),
                     std::make_move_iterator(page.data.end()));
    // Tested after the page is stored, so its events are kept even when its cursor ends the loop.
    // With the cursors A, B, A three pages are collected, then insert reports the second A as
    // known.
    if (!page.next_cursor || !followed.insert(*page.next_cursor).second) break;
    // The set holds its own copy by now, so the string can be moved.
    cursor = std::move(page.next_cursor);
  }
  co_return collected;
}

// Reads the source from `source_id` and the limit from `page_size`; the query's own `source` and
// `limit` are not sent. `now` is passed in, so the same arguments give the same text.
std::string event_page_query(const EventQuery& query, const std::optional<std::string>& source_id,
                             const std::optional<std::string>& cursor, std::uint64_t page_size,
                             const json::Timestamp& now) {
  EventListQuery list_query;
  list_query.limit = page_size;
  list_query.source_id = source_id;
  list_query.status = query.status;
  list_query.event_type = query.event_type;
  if (query.since) list_query.after = time_ago(*query.since, now);
  list_query.cursor = cursor;
  return event_list_query(list_query);
}

asio::awaitable<records::EventPage> fetch_event_page(const ApiClient& client, std::string path,
                                                     const EventQuery& query,
                                                     std::optional<std::string> source_id,
                                                     std::optional<std::string> cursor,
                                                     std::uint64_t page_size) {
  // Each page's window is measured from the moment it is asked for.
  const std::string query_text =
      event_page_query(query, source_id, cursor, page_size, json::Timestamp::now());
  co_return co_await api_get_json<records::EventPage>(client, path + "?" + query_text);
}

}  // namespace morvanta
