// The query of the service's event list, as `events list` and the live
// view send it, and the pieces it is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/timestamp.hpp"

namespace morvanta {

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

// One page request of the event list.
struct EventListQuery {
  std::uint64_t limit = 0;
  std::optional<std::string> source_id;
  std::optional<std::string> status;
  std::optional<std::string> event_type;
  std::optional<json::Timestamp> after;
  std::optional<std::string> cursor;
};

// The query text: limit, source_id, status, event_type, after (with the
// "+00:00" offset) and cursor, each only when present, in that order.
std::string event_list_query(const EventListQuery& query);

}  // namespace morvanta
