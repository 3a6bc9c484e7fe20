// Time windows and queries of the event list, and the lookup of one event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/event_list_query.hpp"
#include "json/timestamp.hpp"
#include "records/events.hpp"

namespace morvanta {

class ApiClient;
struct Scope;

// A duration as `--since` takes it: a count of ASCII digits followed by
// exactly one unit, "d", "h", "m" or "s", white space around it ignored
// ("30m" is 1800). Returns whole seconds. Every failure is "`{}` is not a
// duration like 30m, 24h or 7d" with the trimmed text; a missing or
// overlong count carries the number reader's error as its cause. A window
// that would start before the year 1 is refused the same way.
std::uint64_t parse_duration(std::string_view text);

// One stored event of the scope. Every failure carries the context "could
// not get {} in {}" (the ID as given, then the scope's label).
boost::asio::awaitable<records::Event> get_event(const ApiClient& client, const Scope& scope,
                                                 std::string id);

}  // namespace morvanta
