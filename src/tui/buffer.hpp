// The cell buffer that the view is drawn into: one cell per screen column
// and row, each with its text and style. Widgets draw into a buffer; the
// screen shows a buffer on the terminal, so drawing can be checked without
// one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/glyphs.hpp"

namespace morvanta::tui {

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  constexpr std::uint16_t right() const noexcept { return static_cast<std::uint16_t>(x + width); }
  constexpr std::uint16_t bottom() const noexcept { return static_cast<std::uint16_t>(y + height); }
  constexpr bool empty() const noexcept { return width == 0 || height == 0; }

  // The rectangle shrunk by `dx` columns on each side and `dy` rows at top
  // and bottom; empty (at the same corner) when too small.
  constexpr Rect inner(std::uint16_t dx, std::uint16_t dy) const noexcept {
    if (width < 2 * dx || height < 2 * dy) return Rect{x, y, 0, 0};
    return Rect{static_cast<std::uint16_t>(x + dx), static_cast<std::uint16_t>(y + dy),
                static_cast<std::uint16_t>(width - 2 * dx),
                static_cast<std::uint16_t>(height - 2 * dy)};
  }

  // The part of this rectangle inside `other`.
  Rect intersection(const Rect& other) const noexcept;

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// One screen cell. A glyph two columns wide lies in its first cell; the
// cell after it holds an empty text and is skipped when shown.
struct Cell {
  std::string symbol = " ";
  Style style{};

  friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
 public:
  explicit Buffer(Rect area);

  const Rect& area() const noexcept { return area_; }

  // The cell at absolute column `x` and row `y`, which must lie in the area.
  const Cell& at(std::uint16_t x, std::uint16_t y) const;

  // Writes `text` from column `x` on row `y`, using at most `max_width`
  // columns and never past the area's right edge; a glyph that does not fit
  // whole is left out, and so is everything after it. Returns the column
  // after the last glyph written. Rows outside the area write nothing.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                           std::size_t max_width);

  // The runs of `line` one after another, each in its style laid over
  // `base`.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::size_t max_width, Style base = {});

  // Lays `style` over the style of every cell of `rect` (clipped to the area).
  void set_style(Rect rect, Style style);

  // Every cell blank in the default style.
  void clear();

  // The text of row `y` (wide glyphs once, no styles); for tests and logs.
  std::string row_text(std::uint16_t y) const;
  // Every row's text, top to bottom.
  std::vector<std::string> lines() const;

 private:
  Cell& cell(std::uint16_t x, std::uint16_t y);
  void put(std::uint16_t x, std::uint16_t y, const Glyph& glyph, Style style);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace morvanta::tui
