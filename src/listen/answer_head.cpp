#include "listen/answer_head.hpp"

#include <algorithm>
#include <vector>

#include "platform/ascii.hpp"

namespace morvanta::listen {

namespace {

// The lines of `head` (as `head_size` measures it), without their line
// ends and without the empty line; sets `bare` when one of them ends in a
// bare LF.
std::vector<std::string_view> head_lines(std::string_view head, bool& bare) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t lf = head.find('\n', at);
    const bool crlf = lf > at && head[lf - 1] == '\r';
    bare = bare || !crlf;
    lines.push_back(head.substr(at, lf - at - (crlf ? 1 : 0)));
    at = lf + 1;
  }
  lines.pop_back();  // the empty line
  return lines;
}

// Calls `visit(name, value, first, next)` for each field of the head's
// `lines` after the status line: the lines [first, next) hold it, those
// that begin with a blank continuing it. A line without a colon is a field
// without a name (npos).
template <class Visit>
void for_each_field(const std::vector<std::string_view>& lines, Visit visit) {
  for (std::size_t i = 1; i < lines.size();) {
    const std::string_view first = lines[i];
    std::size_t next = i + 1;
    std::string value;
    const auto colon = first.find(':');
    if (colon != std::string_view::npos) value = trim_ows(first.substr(colon + 1));
    for (; next < lines.size() && (lines[next].starts_with(' ') || lines[next].starts_with('\t')); ++next) {
      value.append(" ").append(trim_ows(lines[next]));
    }
    visit(colon == std::string_view::npos ? std::string_view() : first.substr(0, colon), colon, value, i, next);
    i = next;
  }
}

bool is_framing_field(std::string_view name) noexcept {
  return equals_ignoring_ascii_case(name, "content-length") ||
         equals_ignoring_ascii_case(name, "transfer-encoding");
}

}  // namespace

bool is_reported_header(std::string_view name, std::string_view value) noexcept {
  return is_http_token(name) && std::all_of(value.begin(), value.end(), [](char c) {
           return c == '\t' || (c >= ' ' && c <= '~');
         });
}

bool may_be_head(std::string_view bytes) noexcept {
  constexpr std::string_view start = "HTTP/";
  if (!start.starts_with(bytes.substr(0, start.size()))) return false;
  for (auto at = bytes.find('\r'); at != std::string_view::npos; at = bytes.find('\r', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] != '\n') return false;  // a bare CR
  }
  return true;
}

std::size_t head_size(std::string_view bytes) noexcept {
  for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

std::vector<std::pair<std::string, std::string>> framing_fields(std::string_view head) {
  bool bare = false;
  const std::vector<std::string_view> lines = head_lines(head, bare);
  std::vector<std::pair<std::string, std::string>> fields;
  for_each_field(lines, [&](std::string_view name, std::size_t, std::string& value, std::size_t, std::size_t) {
    if (is_framing_field(name)) fields.emplace_back(std::string(name), std::move(value));
  });
  return fields;
}

std::string parser_head(std::string_view head) {
  bool rewritten = false;
  const std::vector<std::string_view> lines = head_lines(head, rewritten);
  std::string kept;
  kept.reserve(head.size() + lines.size() + 2);
  kept.append(lines[0]).append("\r\n");  // the status line stays
  for_each_field(lines, [&](std::string_view name, std::size_t colon, const std::string& value,
                            std::size_t first, std::size_t next) {
    if (colon == std::string_view::npos || is_framing_field(name) || is_reported_header(name, value)) {
      for (std::size_t i = first; i < next; ++i) kept.append(lines[i]).append("\r\n");
    } else {
      rewritten = true;
    }
  });
  kept.append("\r\n");
  if (!rewritten) kept.clear();
  return kept;
}

}  // namespace morvanta::listen
