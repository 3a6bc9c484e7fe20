// Time windows and queries of the event list, and the lookup of one event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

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

// The instant `seconds` before `now`.
json::Timestamp time_ago(std::uint64_t seconds, json::Timestamp now);
// The instant `seconds` before the current time.
json::Timestamp time_ago(std::uint64_t seconds);

// An instant as RFC 3339 text in UTC with the offset written "+00:00", as
// the event list's "after" takes it: 0, 3, 6 or 9 fraction digits.
std::string utc_offset_text(const json::Timestamp& time);

using QueryPair = std::pair<std::string, std::string>;

// The pairs form-urlencoded and joined with "&", without a leading "?":
// ASCII letters, digits and "*-._" stay, a space becomes "+", every other
// byte "%XX" with upper-case hex digits.
std::string query_string(const std::vector<QueryPair>& pairs);

// One stored event of the scope. Every failure carries the context "could
// not get {} in {}" (the ID as given, then the scope's label).
boost::asio::awaitable<records::Event> get_event(const ApiClient& client, const Scope& scope,
                                                 std::string id);

}  // namespace morvanta
