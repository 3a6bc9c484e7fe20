/*
 * Builds the printout of one event as a single string, section by section, in the order it is
 * read. The sections append to one buffer, so the order of the statements is the layout. Helpers
 * from the view code turn times, status and body into text, and attempt_result picks the one
 * column that says how a delivery attempt went.
 */
#include "commands/event_detail.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "platform/error.hpp"
#include "platform/style.hpp"
#include "view/body_text.hpp"
#include "view/event_text.hpp"
#include "view/time_text.hpp"

namespace morvanta {
namespace {

template <class... Args>
void append(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// A status code wins over an error: 502 gives "502". With neither, the attempt reads "no
// response". The error's message is made safe because a line break in it would split the attempt's
// row.
std::string attempt_result(const records::Attempt& attempt) {
  if (attempt.status_code) return style_status(std::to_string(*attempt.status_code));
  if (!attempt.error) return "no response";
  return terminal_safe(attempt.error->message);
}

}  // namespace

std::string event_detail_text(const records::Event& event) {
  const records::EventSummary& summary = event.summary;
  std::string out;

  append(out, "{}  {}\n", style_bold(terminal_safe(summary.id)),
         style_status(view::status_name(summary.status)));
  append(out, "Received   {}\n", view::format_time(summary.received_at));
  append(out, "Source     {}\n", terminal_safe(summary.source_id));
  append(out, "Type       {}\n", summary.event_type ? terminal_safe(*summary.event_type) : "-");
  append(out, "Request    {} {}\n", terminal_safe(summary.method), terminal_safe(summary.target));
  append(out, "Verified   {}\n", records::verification_status_to_value(summary.verification));

  out += "\nHeaders\n";
  for (const auto& header : event.headers) {
    append(out, "  {}: {}\n", terminal_safe(header.name), terminal_safe(header.value));
  }

  out += "\nBody\n";
  // body_lines hands over lines that are already safe to show, so only the indent is added.
  for (const std::string& line : view::body_lines(event)) append(out, "  {}\n", line);

  out += "\nDeliveries\n";
  if (event.deliveries.empty()) out += "  none\n";
  for (const auto& delivery : event.deliveries) {
    // A destination without a name is shown by its ID.
    append(out, "  {}  {}\n", terminal_safe(delivery.destination_name.value_or(delivery.destination_id)),
         style_status(terminal_safe(delivery.status)));
    for (const auto& attempt : delivery.attempts) {
      append(out, "    #{}  {}  {}  {} ms\n", attempt.number, view::format_time(attempt.started_at),
           attempt_result(attempt), attempt.duration_ms);
    }
  }
  return out;
}

}  // namespace morvanta
