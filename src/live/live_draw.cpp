/*
 * Turns the state of the live view into one painted frame. draw cuts the buffer into a title row,
 * a middle part with the list and detail panes, and a bottom row, and the other functions build
 * the styled lines that the widgets clip or wrap into those areas. Nothing is loaded here: details
 * that haven't come yet show as a loading line. The view is only read, except for the list's
 * scroll offset, which painting the list may change.
 */
#include "live/live_draw.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <iterator>

#include "client/server_config.hpp"
#include "platform/error.hpp"
#include "platform/style.hpp"
#include "tui/block.hpp"
#include "tui/layout.hpp"
#include "tui/list.hpp"
#include "tui/paragraph.hpp"
#include "view/body_text.hpp"
#include "view/outcome_text.hpp"
#include "view/time_text.hpp"

namespace morvanta::live {
namespace {

constexpr Style grey = styles::dim;
constexpr Style bold = styles::bold;

// Ids, names, headers and error texts can hold control characters, which a terminal would obey if
// they were written raw. An escape character, for one, comes out as U+FFFD.
std::string safe(std::string_view text) { return terminal_safe(text); }

std::string target_text(const Url& url) { return safe(fmt_trimmed_url(url)); }

// Goes by the first character alone: "201" is green, "-" (no status) is dim, and "404", "failed"
// or an empty text is red.
Style status_style(std::string_view status) {
  if (!status.empty() && status.front() == '2') return styles::green;
  if (!status.empty() && status.front() == '-') return grey;
  return styles::red;
}

// The hint brings its own leading spaces, so the help line has no gap when it is left out. Three
// targets give "  1-3 to one target"; with one or none there is nothing to choose.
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
  line.append(fmt::format("  {}  -> {}  ", safe(view.label), targets));
  line.append(safe(view.status), grey);
  return line;
}

// The order matters, as several of these can hold at once: a load in flight hides the error of an
// earlier one, and an error comes before the filter, which may not be why the list is empty.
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
    // Without rows an old scroll position means nothing, and it must not carry over to the rows
    // that come next.
    view.selection.offset = 0;
    // The text keeps a border and a blank column on each side. The sizes below are unsigned
    // 16-bit, so a width of 3 less 4 would wrap round to 65535.
    if (area.width < 4 || area.height < 2) return;
    const Rect text_area{static_cast<std::uint16_t>(area.x + 2), static_cast<std::uint16_t>(area.y + 1),
                         static_cast<std::uint16_t>(area.width - 4),
                         static_cast<std::uint16_t>(area.height - 2)};
    Paragraph{{Line(empty_list_text(view), grey)}, true}.render(text_area, buffer);
    return;
  }
  // The callback refers to `visible` and `view`, so the list has to be rendered before this
  // function returns.
  const List list{visible.size(),
                  [&](std::size_t i) { return event_list_item(view, visible[i], now); },
                  styles::reversed};
  list.render(Block::inner(area), buffer, view.selection);
}

void draw_detail(Rect area, Buffer& buffer, const LiveView& view) {
  Block{Line(" Detail ")}.render(area, buffer);
  const LiveRow* row = view.selected_row();
  if (row == nullptr) return;
  // Each line takes at least one row: no more lines than rows are needed.
  const Rect inner = Block::inner(area);
  Paragraph{detail_lines(view, *row, inner.height), true}.render(inner, buffer);
}

}  // namespace

Line event_list_item(const LiveView& view, const LiveRow& row, const json::Timestamp& now) {
  const std::string status = row_status_text(row);
  Line line(view::format_row_time(row.received_at, now) + "  ");
  // The padding lines up statuses of up to six characters; a longer one such as "delivered" is
  // kept whole and pushes the rest of the line to the right.
  line.append(fmt::format("{:<6}", safe(status)), status_style(status));
  line.append(fmt::format(" {}  {}", safe(row_source_text(view, row)),
                       row.event_type ? safe(*row.event_type) : std::string("-")));
  return line;
}

// `max_lines` ends the header and body loops early, since these can be very long; the few lines
// before them are built regardless and cut at the end.
std::vector<Line> detail_lines(const LiveView& view, const LiveRow& row, std::size_t max_lines) {
  std::vector<Line> lines;
  lines.emplace_back(safe(row.id), bold);
  lines.emplace_back(fmt::format("{}  {}", safe(row_source_text(view, row)),
                                 row.event_type ? safe(*row.event_type) : std::string("-")));
  lines.emplace_back("");
  lines.emplace_back("Local targets", bold);
  if (row.relayed.empty()) lines.emplace_back("  not forwarded in this session");
  for (std::size_t i = 0; i < row.relayed.size(); ++i) {
    // Only the first target's outcome is the attempt. plain() drops the outcome's own colours, so
    // these lines stay in the default style.
    lines.emplace_back(fmt::format("  {}  {}{}", target_text(row.relayed[i].target),
                                   view::target_outcome_text(row.relayed[i]).plain(),
                                   i == 0 ? "  (the attempt)" : ""));
  }
  // A first attempt goes without saying; the number shows from the second on.
  if (row.attempt >= 2) lines.emplace_back(fmt::format("  attempt {}", row.attempt));
  if (row.arrivals >= 2) {
    lines.emplace_back(fmt::format(
        "  arrived {} times here (retries and replays); the latest above", row.arrivals));
  }
  for (const listen::TargetOutcome& sent : row.sent) {
    lines.emplace_back(fmt::format("  {}  {}  (sent from here, not recorded)",
                                   target_text(sent.target), view::target_outcome_text(sent).plain()));
  }
  lines.emplace_back("");

  const auto entry = view.details.find(row.id);
  // An event whose details were never asked for looks the same as one still loading.
  if (entry == view.details.end() || std::holds_alternative<DetailLoading>(entry->second)) {
    lines.emplace_back("Loading the event...");
  } else if (const auto* failed = std::get_if<DetailFailed>(&entry->second)) {
    lines.emplace_back(safe(failed->error), styles::red);
  } else {
    const auto& loaded = std::get<DetailLoaded>(entry->second);
    lines.emplace_back("Headers", bold);
    for (const records::Header& h : loaded.event.headers) {
      if (lines.size() >= max_lines) break;
      lines.emplace_back(fmt::format("  {}: {}", safe(h.name), safe(h.value)));
    }
    lines.emplace_back("");
    lines.emplace_back("Body", bold);
    // The body was split and formatted when the event loaded, so a frame copies only the lines it
    // keeps, even of a huge body.
    for (const std::string& line : loaded.body_lines) {
      if (lines.size() >= max_lines) break;
      lines.emplace_back("  " + line);
    }
  }
  // The blank line and the "Body" heading are added even when the headers have filled the limit,
  // so the list can be over it here.
  if (lines.size() > max_lines) lines.resize(max_lines);
  return lines;
}

// The filter being typed hides a notice, and a notice hides the key help along with the applied
// filter. The underscore stands for the cursor.
std::string bottom_text(const LiveView& view) {
  if (view.filter_mode) {
    return fmt::format("filter: {}_   Enter to apply, Esc to close", safe(view.filter_text));
  }
  if (view.notice) return safe(*view.notice);
  if (!view.filter_text.empty()) {
    return fmt::format("↑↓ move  / filter ({})  r replay{}  e edit & resend  q quit",
                       safe(view.filter_text), targets_hint(view));
  }
  return fmt::format("↑↓ move  / filter (source: status: type:)  r replay{}  e edit & resend  q quit",
                     targets_hint(view));
}

void draw(Buffer& buffer, LiveView& view, const json::Timestamp& now) {
  buffer.clear();
  using C = Constraint;
  // The middle part asks for at least three rows: two borders and one line between them. Of 14
  // rows it gets 12.
  const std::array rows_c{C::length(1), C::min(3), C::length(1)};
  const std::vector<Rect> rows = split(buffer.area(), Direction::vertical, rows_c);
  // Of 80 columns the list gets 36 and the details 44, borders included.
  const std::array cols_c{C::percentage(45), C::percentage(55)};
  const std::vector<Rect> cols = split(rows[1], Direction::horizontal, cols_c);

  Paragraph{{title_line(view)}, false}.render(rows[0], buffer);
  draw_list(cols[0], buffer, view, now);
  draw_detail(cols[1], buffer, view);
  Paragraph{{Line(bottom_text(view), grey)}, false}.render(rows[2], buffer);
}

}  // namespace morvanta::live
