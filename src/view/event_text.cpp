/*
 * Builds the table cells of one event from its summary and the list of sources. event_row looks up
 * the source's name, formats the time and counts, and gets the coloured status through status_name
 * and styled_status, so the style is chosen from the same word that is shown.
 */
#include "view/event_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "platform/style.hpp"
#include "view/time_text.hpp"

namespace morvanta::view {

std::string_view status_name(records::EventStatus status) {
  return records::event_status_to_value(status);
}

StyledText styled_status(std::string_view text) { return StyledText(text, status_style(text)); }

std::optional<std::string_view> source_name(std::span<const records::Source> sources,
                                            std::string_view id) {
  // A linear search from the front, so with duplicate IDs the earlier source wins.
  const auto found = std::find_if(sources.begin(), sources.end(),
                                  [&](const records::Source& s) { return s.id == id; });
  if (found == sources.end()) return std::nullopt;
  return std::string_view(found->name);
}

std::vector<StyledText> event_row(const records::EventSummary& event,
                                  std::span<const records::Source> sources) {
  // Holds a view into `sources`; the cell is built from it while they are still alive.
  const std::optional<std::string_view> name = source_name(sources, event.source_id);
  std::vector<StyledText> cells;
  cells.reserve(6);
  cells.emplace_back(event.id);
  cells.emplace_back(format_time(event.received_at));
  cells.emplace_back(name.value_or(event.source_id));
  // The type may hold control characters, which could break the table row, so it is cleaned before
  // it becomes a cell.
  cells.emplace_back(event.event_type ? terminal_safe(*event.event_type) : std::string("-"));
  cells.push_back(styled_status(status_name(event.status)));
  cells.emplace_back(fmt::format("{}/{}", event.delivered_count, event.delivery_count));
  return cells;
}

}  // namespace morvanta::view
