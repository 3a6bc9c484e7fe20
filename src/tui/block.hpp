// A box with a single-line border on all four sides and a title in its top
// border.
#pragma once

#include "tui/buffer.hpp"
#include "tui/glyphs.hpp"

namespace morvanta::tui {

struct Block {
  Line title;

  // The area inside the border.
  static Rect inner(Rect area) noexcept { return area.inner(1, 1); }

  // Draws the border ("┌┐└┘│─") along the edges of `area` and the title
  // into the top border from the second column, cut before the corner.
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace morvanta::tui
