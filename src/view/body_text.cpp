/*
 * Turns an event's body into terminal lines: JSON is parsed and written out anew, other text goes
 * through as it came, and the result is cut at line feeds.
 */
#include "view/body_text.hpp"

#include <fmt/format.h>

#include <string_view>

#include "json/json.hpp"
#include "platform/error.hpp"
#include "platform/style.hpp"

namespace morvanta::view {
namespace {

// A failed parse is what marks a text as not JSON, so it is no error here.
std::string body_shown(const std::string& text) {
  try {
    return json::write_pretty(json::parse(text));
  } catch (const Error&) {
    return text;
  }
}

}  // namespace

std::vector<std::string> body_lines(const records::Event& event) {
  if (!event.body.text) return {fmt::format("({} bytes, not text)", event.summary.size)};
  const std::string shown = body_shown(*event.body.text);
  // A view into `shown`, which must outlive the loop.
  std::string_view text = shown;
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return at the end of a last line without a line feed is kept for terminal_safe.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(terminal_safe(line));
    if (end == std::string_view::npos) break;
    // After a final line feed nothing is left, and the loop ends without an empty line.
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace morvanta::view
