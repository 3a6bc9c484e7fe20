/*
 * Sorts an error into one of four categories, then reads the exit code and hint for that category
 * from a single table. The underlying link decides first, and only kinds without a rule of their
 * own fall back on a search of the whole chain for a network failure. The text is built separately
 * from the chain, and error_hint needs it finished, because its wording can suppress the hint.
 */
#include "cli/error_report.hpp"

#include <array>

namespace morvanta {
namespace {

struct CategoryInfo {
  int exit_code;
  std::optional<std::string_view> hint;
};

// Indexed by the value of ErrorCategory, so the rows must keep the enum's order and number:
// not_found is 2 and picks the third row, exit code 4.
constexpr std::array<CategoryInfo, 4> kCategories{{
    {1, std::nullopt},
    {3, "Run `morvanta login` to sign in."},
    {4, "Check the ID or name, and --project and --env; `morvanta events list` and "
        "`morvanta sources list` show what is there."},
    {5, "Check your connection and --server, or try again in a moment."},
}};

const CategoryInfo& info(ErrorCategory category) {
  return kCategories[static_cast<std::size_t>(category)];
}

bool is_network_link(const ErrorLink& link) {
  switch (link.kind) {
    case ErrorKind::http_client:
      return link.http == HttpFailure::connect || link.http == HttpFailure::timeout;
    case ErrorKind::websocket:
      return true;
    case ErrorKind::io:
      return link.code == std::errc::connection_refused || link.code == std::errc::not_connected ||
             link.code == std::errc::timed_out;
    default:
      return false;
  }
}

}  // namespace

ErrorCategory error_category(const Error& error) {
  const ErrorLink& link = error.underlying();
  switch (link.kind) {
    case ErrorKind::not_signed_in:
      return ErrorCategory::unauthorized;
    case ErrorKind::api:
      if (link.status == 401) return ErrorCategory::unauthorized;
      if (link.status == 404) return ErrorCategory::not_found;
      if (link.status >= 500 && link.status <= 599) return ErrorCategory::unavailable;
      return ErrorCategory::other;
    case ErrorKind::refused:
      // The reason is compared exactly, case included; an unknown or empty one counts as
      // unavailable.
      if (link.detail == "not_found") return ErrorCategory::not_found;
      if (link.detail == "unauthorized") return ErrorCategory::unauthorized;
      return ErrorCategory::unavailable;
    default:
      return is_network_error(error) ? ErrorCategory::unavailable : ErrorCategory::other;
  }
}

bool is_network_error(const Error& error) {
  for (const ErrorLink& link : error.chain()) {
    if (is_network_link(link)) return true;
  }
  return false;
}

std::string error_chain_text(const Error& error) {
  const auto& chain = error.chain();
  std::size_t end = 0;
  // The report stops at the first HTTP-client or decoding error: what lies
  // beneath (libcurl's wording, the reader's position) is for the curious.
  while (end < chain.size() && chain[end].kind != ErrorKind::http_client &&
         chain[end].kind != ErrorKind::decode) {
    ++end;
  }
  // The chain began with an HTTP client or decoding error, so nothing was kept; take all of it.
  if (end == 0) end = chain.size();
  std::string text;
  for (std::size_t i = 0; i < end; ++i) {
    if (i > 0) text += ": ";
    text += chain[i].text;
  }
  return text;
}

std::optional<std::string_view> error_hint(ErrorCategory category, std::string_view text) {
  // The trailing blank matters: "morvanta-cli failed" names no command and keeps its hint.
  if (text.find("morvanta ") != std::string_view::npos) return std::nullopt;
  if (text.find("--") != std::string_view::npos) return std::nullopt;
  return info(category).hint;
}

int error_exit_code(ErrorCategory category) noexcept { return info(category).exit_code; }

}  // namespace morvanta
