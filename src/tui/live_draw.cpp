/*
 * Paints one frame of the live view: a title row, the event list beside the details of the
 * selected event, and a bottom row. draw() splits the buffer and hands each rectangle to a
 * Paragraph or to a helper that builds its lines from the view. Drawing changes nothing in the
 * view but the list's scroll offset, which carries over to the next frame. Event fields, target
 * URLs and error texts pass through terminal_safe() on their way into a line.
 */
#include "tui/live_draw.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>

#include "client/server_config.hpp"
#include "json/json.hpp"
#include "platform/error.hpp"
#include "platform/style.hpp"
#include "tui/block.hpp"
#include "tui/layout.hpp"
#include "tui/list.hpp"
#include "tui/paragraph.hpp"

namespace morvanta::tui {
namespace {

constexpr Style grey = Style::fg_of(Color::dark_grey);
constexpr Style bold = Style::bolded();

std::string safe(std::string_view text) { return terminal_safe(text); }

std::string target_text(const Url& url) { return safe(trim_url(url)); }

// False when the C library cannot express the time as a std::tm; format_row_time() then falls back
// to RFC 3339.
bool local_time(const json::Timestamp& time, std::tm& out) {
  const auto seconds = static_cast<std::time_t>(time.unix_seconds());
  return ::localtime_r(&seconds, &out) != nullptr;
}

// Goes by the first character alone: "204" is green, a text starting with '-' is grey, and the
// rest, an empty text included, is red.
Style status_style(std::string_view status) {
  if (!status.empty() && status.front() == '2') return Style::fg_of(Color::green);
  if (!status.empty() && status.front() == '-') return grey;
  return Style::fg_of(Color::red);
}

// A body that is one JSON value shows re-indented with its members sorted;
// anything else shows as it is.
std::string body_shown(const std::string& text) {
  // Parsing doubles as the test for JSON, so an Error here is an ordinary answer and not a failure
  // to show.
  try {
    return json::write_pretty(json::parse(text));
  } catch (const Error&) {
    return text;
  }
}

// A newline at the very end adds no empty row: "a\n" gives one line, while "a\n\nb" gives three.
// An empty text gives none.
void append_body_lines(std::string_view text, std::vector<Line>& out) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a line that ended in '\n' loses its '\r', so a CRLF ending goes as a whole.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back("  " + safe(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::string targets_hint(const LiveView& view) {
  return view.targets.size() >= 2 ? fmt::format("  1-{} to one target", view.targets.size()) : "";
}

Line title_line(const LiveView& view) {
  std::string targets;
  for (const Url& url : view.targets) {
    if (!targets.empty()) targets += ", ";
    targets += target_text(url);
  }
  Line line("morvanta listen", bold);
  line.add(fmt::format("  {}  -> {}  ", safe(view.label), targets));
  line.add(safe(view.status), grey);
  return line;
}

// The order of the checks decides what is said: loading hides an earlier error, and an error hides
// the remark about the filter.
std::string empty_list_text(const LiveView& view) {
  if (view.page_in_flight) return "Loading the stored events...";
  if (view.page_error) return safe(*view.page_error);
  if (!view.filter_text.empty()) return "No events match the filter.";
  return "No events yet. Waiting for some...";
}

void draw_list(Rect area, Buffer& buffer, LiveView& view, const json::Timestamp& now) {
  Block{Line(" Events ")}.render(area, buffer);
  const VisibleRows visible = view.visible_rows();
  if (visible.empty()) {
    // List::render() is not reached for an empty list, so the offset is put back to the top here.
    view.selection.offset = 0;
    // The text sits two columns in from each side and one row from top and bottom. In a smaller
    // area the subtractions below would go negative and wrap to huge 16-bit sizes.
    if (area.width < 4 || area.height < 2) return;
    const Rect text_area{static_cast<std::uint16_t>(area.x + 2), static_cast<std::uint16_t>(area.y + 1),
                         static_cast<std::uint16_t>(area.width - 4),
                         static_cast<std::uint16_t>(area.height - 2)};
    Paragraph{{Line(empty_list_text(view), grey)}, true}.render(text_area, buffer);
    return;
  }
  // The item function refers to this call's locals and parameters, so the list must not outlive
  // the call.
  const List list{visible.size(),
                  [&](std::size_t i) { return event_list_item(view, visible[i], now); },
                  Style{Color::reset, false, true}};
  list.render(Block::inner(area), buffer, view.selection);
}

void draw_detail(Rect area, Buffer& buffer, const LiveView& view) {
  Block{Line(" Detail ")}.render(area, buffer);
  const LiveRow* row = view.selected_row();
  if (row == nullptr) return;
  Paragraph{detail_lines(view, *row), true}.render(Block::inner(area), buffer);
}

}  // namespace

// An event of today shows as "14:03:09", one of another day as "Mar 02 14:03", both in local time.
// tzset() comes first because localtime_r() need not read the time zone setting by itself.
std::string format_row_time(const json::Timestamp& time, const json::Timestamp& now) {
  ::tzset();
  std::tm local{};
  std::tm today{};
  if (!local_time(time, local) || !local_time(now, today)) return time.to_rfc3339();
  // The year is compared too, since the day number alone would match the same day of another year.
  const bool same_day = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
  std::array<char, 64> text{};
  const std::size_t n =
      std::strftime(text.data(), text.size(), same_day ? "%H:%M:%S" : "%b %d %H:%M", &local);
  // strftime() returns 0 when the text does not fit, and the array's contents are then
  // unspecified.
  if (n == 0) return time.to_rfc3339();
  return std::string(text.data(), n);
}

// The time is cut to whole milliseconds, not rounded: 1999 microseconds show as 1 ms.
std::string outcome_text(const listen::TargetOutcome& outcome) {
  if (const auto* answered = std::get_if<listen::AnsweredOutcome>(&outcome.result)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answered->elapsed).count();
    return fmt::format("{}  {} ms", answered->status, ms);
  }
  return fmt::format("failed  {}", safe(std::get<std::string>(outcome.result)));
}

Line event_list_item(const LiveView& view, const LiveRow& row, const json::Timestamp& now) {
  const std::string status = row_status_text(row);
  Line line(format_row_time(row.received_at, now) + "  ");
  // Padding to six columns lines up the sources; a longer status pushes the rest of its own row to
  // the right.
  line.add(fmt::format("{:<6}", safe(status)), status_style(status));
  line.add(fmt::format(" {}  {}", safe(row_source_text(view, row)),
                       row.event_type ? safe(*row.event_type) : std::string("-")));
  return line;
}

// The upper part comes from the row and can be shown at once. Headers and body depend on
// view.details, which fills in later, so the function must cope with every state of that entry.
std::vector<Line> detail_lines(const LiveView& view, const LiveRow& row) {
  std::vector<Line> lines;
  lines.emplace_back(safe(row.id), bold);
  lines.emplace_back(fmt::format("{}  {}", safe(row_source_text(view, row)),
                                 row.event_type ? safe(*row.event_type) : std::string("-")));
  lines.emplace_back("");
  lines.emplace_back("Local targets", bold);
  if (row.relayed.empty()) lines.emplace_back("  not forwarded in this session");
  for (std::size_t i = 0; i < row.relayed.size(); ++i) {
    lines.emplace_back(fmt::format("  {}  {}{}", target_text(row.relayed[i].target),
                                   outcome_text(row.relayed[i]), i == 0 ? "  (the attempt)" : ""));
  }
  if (row.attempt >= 2) lines.emplace_back(fmt::format("  attempt {}", row.attempt));
  if (row.arrivals >= 2) {
    lines.emplace_back(fmt::format(
        "  arrived {} times here (retries and replays); the latest above", row.arrivals));
  }
  for (const listen::TargetOutcome& sent : row.sent) {
    lines.emplace_back(fmt::format("  {}  {}  (sent from here, not recorded)",
                                   target_text(sent.target), outcome_text(sent)));
  }
  lines.emplace_back("");

  // An event without an entry reads the same as one being loaded, since a frame may be drawn
  // before any load has begun.
  const auto entry = view.details.find(row.id);
  if (entry == view.details.end() || std::holds_alternative<DetailLoading>(entry->second)) {
    lines.emplace_back("Loading the event...");
  } else if (const auto* failed = std::get_if<DetailFailed>(&entry->second)) {
    lines.emplace_back(safe(failed->error), Style::fg_of(Color::red));
  } else {
    const auto& event = std::get<records::Event>(entry->second);
    lines.emplace_back("Headers", bold);
    for (const records::Header& h : event.headers) {
      lines.emplace_back(fmt::format("  {}: {}", safe(h.name), safe(h.value)));
    }
    lines.emplace_back("");
    lines.emplace_back("Body", bold);
    if (!event.body.text) {
      lines.emplace_back(fmt::format("  ({} bytes, not text)", event.summary.size));
    } else {
      append_body_lines(body_shown(*event.body.text), lines);
    }
  }
  return lines;
}

// The filter line being typed goes before a notice, and a notice before the key hints, so a notice
// that arrives during typing stays hidden until filter mode ends.
std::string bottom_text(const LiveView& view) {
  if (view.filter_mode) {
    return fmt::format("filter: {}_   Enter to apply, Esc to close", view.filter_text);
  }
  if (view.notice) return safe(*view.notice);
  if (!view.filter_text.empty()) {
    return fmt::format("↑↓ move  / filter ({})  r replay{}  e edit & resend  q quit",
                       view.filter_text, targets_hint(view));
  }
  return fmt::format("↑↓ move  / filter (source: status: type:)  r replay{}  e edit & resend  q quit",
                     targets_hint(view));
}

void draw(Buffer& buffer, LiveView& view, const json::Timestamp& now) {
  buffer.clear();
  using C = Constraint;
  // On a screen of 80 by 24 the rows get 1, 22 and 1, the minimum taking all that is spare, and
  // the columns get 36 and 44.
  const std::array rows_c{C::length(1), C::min(3), C::length(1)};
  const std::vector<Rect> rows = split(buffer.area(), Direction::vertical, rows_c);
  const std::array cols_c{C::percentage(45), C::percentage(55)};
  const std::vector<Rect> cols = split(rows[1], Direction::horizontal, cols_c);

  Paragraph{{title_line(view)}, false}.render(rows[0], buffer);
  draw_list(cols[0], buffer, view, now);
  draw_detail(cols[1], buffer, view);
  Paragraph{{Line(bottom_text(view), grey)}, false}.render(rows[2], buffer);
}

}  // namespace morvanta::tui
