// A list of one-line items with a selection, drawn a screenful at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "tui/buffer.hpp"
#include "tui/glyphs.hpp"

namespace morvanta::tui {

// What the caller keeps between frames: the selected item and the first
// item shown. Drawing moves `offset` so that the selected item is in view.
struct ListState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;

  // Selects `index`; clearing the selection also scrolls back to the top.
  void select(std::optional<std::size_t> index) noexcept {
    selected = index;
    if (!index) offset = 0;
  }
};

struct List {
  std::size_t count = 0;
  // Builds item `i`; only the items that show are built.
  std::function<Line(std::size_t)> item;
  // Laid over the whole row of the selected item.
  Style highlight{};

  // Draws into `area` (no border of its own): first brings `state.offset`
  // below `count`, then moves it just far enough that the selected item
  // shows, then draws the items from it, one per row.
  void render(Rect area, Buffer& buffer, ListState& state) const;
};

}  // namespace morvanta::tui
