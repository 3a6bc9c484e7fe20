// One frame of the live view: the title line with the scope, the targets
// and the connection status; the event list; the details of the selected
// event; and the bottom line with the filter being typed, a notice or the
// key help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/timestamp.hpp"
#include "listen/forward.hpp"
#include "live/widgets.hpp"
#include "live/live_view.hpp"

namespace morvanta::live {

// Paints the whole buffer from the view's state; `now` decides which times
// are today's. Moves the list's scroll offset to keep the selection in view.
void draw(Buffer& buffer, LiveView& view, const json::Timestamp& now);

// The line of one row in the event list.
Line event_list_item(const LiveView& view, const LiveRow& row, const json::Timestamp& now);

// The lines of the detail pane for the selected row (unwrapped), the first
// `max_lines` of them.
std::vector<Line> detail_lines(const LiveView& view, const LiveRow& row,
                               std::size_t max_lines = SIZE_MAX);

// The bottom line's text.
std::string bottom_text(const LiveView& view);

}  // namespace morvanta::live
