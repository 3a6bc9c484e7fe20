#include "commands/event_query.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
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
