/*
 * Builds the query text for one page of the event list. event_list_query gathers the limit and the
 * fields that are present as pairs, writing the time with utc_offset_text, and query_string
 * encodes and joins them. Values stay raw until that last step; encoding one earlier would encode
 * it twice. time_ago computes a starting instant that a caller can use for the time filter.
 */
#include "client/event_list_query.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "http/percent_encoding.hpp"
#include "platform/ascii.hpp"

namespace morvanta {
namespace {

bool kept_in_form(unsigned char c) noexcept {
  return is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string_view text, std::string& out) {
  // A space becomes "+" once the rest is encoded: a "+" of the text is
  // encoded by then, so the two never mix.
  const std::size_t start = out.size();
  append_percent_encoded(out, text, [](unsigned char c) { return c != ' ' && !kept_in_form(c); });
  // Starts at the old end of out, so text appended by earlier calls is left alone.
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), ' ', '+');
}

}  // namespace

json::Timestamp time_ago(std::uint64_t seconds, json::Timestamp now) {
  // parse_duration keeps windows far inside 64-bit seconds; clamp anything
  // else rather than wrap.
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);
  const auto back = static_cast<std::int64_t>(seconds < max ? seconds : max);
  // Only whole seconds are subtracted; the fraction of now is carried over.
  return json::Timestamp::from_unix(now.unix_seconds() - back, now.subsec_nanos());
}

json::Timestamp time_ago(std::uint64_t seconds) { return time_ago(seconds, json::Timestamp::now()); }

std::string utc_offset_text(const json::Timestamp& time) {
  std::string text = time.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  text += "+00:00";
  return text;
}

std::string query_string(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // An empty out marks the first pair. Even a pair with empty texts adds "=", so the test holds
    // for every later one.
    if (!out.empty()) out.push_back('&');
    append_form_encoded(key, out);
    out.push_back('=');
    append_form_encoded(value, out);
  }
  return out;
}

std::string event_list_query(const EventListQuery& query) {
  std::vector<QueryPair> pairs;
  pairs.emplace_back("limit", std::to_string(query.limit));
  if (query.source_id) pairs.emplace_back("source_id", *query.source_id);
  if (query.status) pairs.emplace_back("status", *query.status);
  if (query.event_type) pairs.emplace_back("event_type", *query.event_type);
  // The "+" of the offset is sent as "%2B"; left bare, a form decoder would read it as a space.
  if (query.after) pairs.emplace_back("after", utc_offset_text(*query.after));
  if (query.cursor) pairs.emplace_back("cursor", *query.cursor);
  return query_string(pairs);
}

}  // namespace morvanta
