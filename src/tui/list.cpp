/*
 * Brings the scroll offset in line with the item count, the selection and the height, then builds
 * and draws the rows that show.
 */
#include "tui/list.hpp"

#include <cstdint>

namespace morvanta::tui {

void List::render(Rect area, Buffer& buffer, ListState& state) const {
  if (count == 0) {
    state.offset = 0;
    return;
  }
  if (state.offset >= count) state.offset = count - 1;
  const std::size_t height = area.height;
  if (state.selected && *state.selected < count && height > 0) {
    const std::size_t s = *state.selected;
    if (s < state.offset) {
      state.offset = s;
    } else if (s >= state.offset + height) {
      // Puts the selected item on the last row: with height 5 and item 7 selected, the offset
      // becomes 3.
      state.offset = s + 1 - height;
    }
  }
  for (std::size_t row = 0; row < height && state.offset + row < count; ++row) {
    const std::size_t i = state.offset + row;
    const auto y = static_cast<std::uint16_t>(area.y + row);
    buffer.set_line(area.x, y, item(i), area.width);
    if (state.selected == i) buffer.set_style(Rect{area.x, y, area.width, 1}, highlight);
  }
}

}  // namespace morvanta::tui
