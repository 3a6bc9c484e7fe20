#include "listen/answer_head.hpp"

#include <algorithm>
#include <vector>

#include "platform/ascii.hpp"

namespace morvanta::listen {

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

std::string parser_head(std::string_view head) {
  std::vector<std::string_view> lines;
  bool rewritten = false;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t lf = head.find('\n', at);
    const bool crlf = lf > at && head[lf - 1] == '\r';
    rewritten = rewritten || !crlf;
    lines.push_back(head.substr(at, lf - at - (crlf ? 1 : 0)));
    at = lf + 1;
  }
  lines.pop_back();  // the empty line
  std::string kept;
  kept.reserve(head.size() + lines.size() + 2);
  kept.append(lines[0]).append("\r\n");  // the status line stays
  for (std::size_t i = 1; i < lines.size();) {
    const std::string_view first = lines[i];
    std::size_t next = i + 1;
    std::string value;
    const auto colon = first.find(':');
    if (colon != std::string_view::npos) value = trim_ows(first.substr(colon + 1));
    // Lines that begin with a blank continue the field.
    for (; next < lines.size() && (lines[next].starts_with(' ') || lines[next].starts_with('\t')); ++next) {
      value.append(" ").append(trim_ows(lines[next]));
    }
    if (colon == std::string_view::npos || is_reported_header(first.substr(0, colon), value)) {
      for (; i < next; ++i) kept.append(lines[i]).append("\r\n");
    } else {
      rewritten = true;
    }
    i = next;
  }
  kept.append("\r\n");
  if (!rewritten) kept.clear();
  return kept;
}

}  // namespace morvanta::listen
