#include "commands/event_detail.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "platform/error.hpp"
#include "platform/style.hpp"
#include "view/event_text.hpp"
#include "view/time_text.hpp"

namespace morvanta {
namespace {

// A body that is exactly one JSON value is shown re-indented (members
// sorted by key); anything else is shown as the text it is.
std::string body_shown(const std::string& text) {
  try {
    return json::write_pretty(json::parse(text));
  } catch (const Error&) {
    return text;
  }
}

// Each line of `text` as "  {line}\n", made safe. A "\r" before a "\n" is
// part of the line end, and a final "\n" starts no further line.
void append_body_lines(std::string_view text, std::string& out) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out += "  ";
    out += terminal_safe(line);
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

template <class... Args>
void append(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

std::string attempt_result(const records::Attempt& attempt) {
  if (attempt.status_code) return style_status(std::to_string(*attempt.status_code));
  if (!attempt.error) return "no response";
  return terminal_safe(attempt.error->message);
}

}  // namespace

std::string event_detail_text(const records::Event& event) {
  const records::EventSummary& summary = event.summary;
  std::string out;

  append(out, "{}  {}\n", style_bold(summary.id), style_status(view::status_name(summary.status)));
  append(out, "Received   {}\n", view::format_time(summary.received_at));
  append(out, "Source     {}\n", summary.source_id);
  append(out, "Type       {}\n", summary.event_type ? terminal_safe(*summary.event_type) : "-");
  append(out, "Request    {} {}\n", terminal_safe(summary.method), terminal_safe(summary.target));
  append(out, "Verified   {}\n", records::verification_status_to_value(summary.verification));

  out += "\nHeaders\n";
  for (const auto& header : event.headers) {
    append(out, "  {}: {}\n", terminal_safe(header.name), terminal_safe(header.value));
  }

  out += "\nBody\n";
  if (event.body.text) {
    append_body_lines(body_shown(*event.body.text), out);
  } else {
    append(out, "  ({} bytes, not text)\n", summary.size);
  }

  out += "\nDeliveries\n";
  if (event.deliveries.empty()) out += "  none\n";
  for (const auto& delivery : event.deliveries) {
    append(out, "  {}  {}\n", delivery.destination_name.value_or(delivery.destination_id),
         style_status(delivery.status));
    for (const auto& attempt : delivery.attempts) {
      append(out, "    #{}  {}  {}  {} ms\n", attempt.number, view::format_time(attempt.started_at),
           attempt_result(attempt), attempt.duration_ms);
    }
  }
  return out;
}

}  // namespace morvanta
