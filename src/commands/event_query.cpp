#include "commands/event_query.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "client/api_client.hpp"
#include "client/scope.hpp"
#include "platform/error.hpp"
#include "platform/white_space.hpp"

namespace morvanta {
namespace {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch: a longer window
// would start before any date the service's time texts can name.
constexpr std::uint64_t longest_window = 62'135'596'800;

Error not_a_duration(std::string_view text) {
  return Error(fmt::format("`{}` is not a duration like 30m, 24h or 7d", text));
}

std::uint64_t unit_seconds(std::string_view unit) noexcept {
  if (unit.size() != 1) return 0;
  switch (unit[0]) {
    case 'd': return 86'400;
    case 'h': return 3'600;
    case 'm': return 60;
    case 's': return 1;
    default: return 0;
  }
}

bool kept_in_form(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '*' || c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (kept_in_form(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
}

}  // namespace

std::uint64_t parse_duration(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::size_t digits = 0;
  while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
  if (digits == 0) {
    throw not_a_duration(trimmed).caused_by(Error("cannot parse integer from empty string"));
  }
  std::uint64_t count = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + digits, count);
  if (ec == std::errc::result_out_of_range) {
    throw not_a_duration(trimmed).caused_by(Error("number too large to fit in target type"));
  }
  const std::uint64_t unit = unit_seconds(trimmed.substr(digits));
  if (unit == 0) throw not_a_duration(trimmed);
  if (count > longest_window / unit) throw not_a_duration(trimmed);
  return count * unit;
}

json::Timestamp time_ago(std::uint64_t seconds, json::Timestamp now) {
  // parse_duration keeps windows far inside 64-bit seconds; clamp anything
  // else rather than wrap.
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);
  const auto back = static_cast<std::int64_t>(seconds < max ? seconds : max);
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
    if (!out.empty()) out.push_back('&');
    append_form_encoded(key, out);
    out.push_back('=');
    append_form_encoded(value, out);
  }
  return out;
}

boost::asio::awaitable<records::Event> get_event(const ApiClient& client, const Scope& scope,
                                                 std::string id) {
  // The ID is one path segment: whatever it holds, the request stays on
  // this event's endpoint.
  std::string path = scoped_path(scope, "/events/" + path_segment(id));
  try {
    co_return co_await api_get_json<records::Event>(client, std::move(path));
  } catch (Error& error) {
    error.context(fmt::format("could not get {} in {}", id, scope_label(scope)));
    throw;
  }
}

}  // namespace morvanta
