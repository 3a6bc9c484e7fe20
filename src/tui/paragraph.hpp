// Lines of styled text drawn into a rectangle, wrapped at word boundaries
// when asked; what does not fit below is cut off.
#pragma once

#include <cstddef>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/glyphs.hpp"

namespace morvanta::tui {

// `lines` broken so that none is wider than `width` columns: a line that
// fits stays whole; a longer one breaks before the word that would cross
// the edge (blanks at the break that do not fit are dropped), and a word
// longer than a whole line breaks between characters. Blanks at the start
// of a line are kept. Styles stay with their characters.
std::vector<Line> wrap_lines(const std::vector<Line>& lines, std::size_t width);

struct Paragraph {
  std::vector<Line> lines;
  bool wrap = false;

  // One line per row from the top of `area`, cut at its right edge or
  // wrapped to its width, and cut at its bottom.
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace morvanta::tui
