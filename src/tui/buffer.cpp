/*
 * Keeps the cells row by row in one vector and writes styled text into them, clipped to the area.
 * set_line hands each run to set_string, which cuts it to the columns left and passes whole glyphs
 * to put. An empty symbol marks the second column of a wide glyph, and put keeps such pairs
 * consistent when new text lands on old.
 */
#include "tui/buffer.hpp"

#include <optional>

#include <algorithm>
#include <stdexcept>

namespace morvanta::tui {

Rect Rect::intersection(const Rect& other) const noexcept {
  const std::uint16_t left = std::max(x, other.x);
  const std::uint16_t top = std::max(y, other.y);
  const std::uint16_t r = std::min(right(), other.right());
  const std::uint16_t b = std::min(bottom(), other.bottom());
  // Tested before subtracting, since the unsigned widths would wrap: columns 0 to 9 against 20 to
  // 29 give left 20 and r 10, which would become a width of 65526.
  if (r <= left || b <= top) return Rect{left, top, 0, 0};
  return Rect{left, top, static_cast<std::uint16_t>(r - left), static_cast<std::uint16_t>(b - top)};
}

Buffer::Buffer(Rect area)
    : area_(area), cells_(static_cast<std::size_t>(area.width) * area.height) {}

const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const {
  if (x < area_.x || x >= area_.right() || y < area_.y || y >= area_.bottom()) {
    throw std::out_of_range("cell outside the buffer");
  }
  return cells_[static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x)];
}

// Unlike at, this checks no bounds, so callers must clip first. In an area at (2, 1) that is 10
// wide, cell (5, 3) has index 2 * 10 + 3 = 23.
Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) {
  return cells_[static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x)];
}

// The whole glyph must fit in the row. Neighbours are mended before the cells are overwritten,
// because the old empty symbols are what reveal a cut glyph: with a wide one in columns 4 and 5, a
// narrow write at 4 blanks 5, and one at 5 blanks 4.
void Buffer::put(std::uint16_t x, std::uint16_t y, const Glyph& glyph, Style style) {
  // A wide glyph cut in half by this write leaves a blank in its place.
  if (cell(x, y).symbol.empty() && x > area_.x) cell(static_cast<std::uint16_t>(x - 1), y).symbol = " ";
  const std::uint16_t end = static_cast<std::uint16_t>(x + glyph.width);
  if (end < area_.right() && cell(end, y).symbol.empty()) cell(end, y).symbol = " ";
  cell(x, y) = Cell{glyph.text, style};
  for (std::uint16_t i = static_cast<std::uint16_t>(x + 1); i < end; ++i) cell(i, y) = Cell{"", style};
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 Style style, std::size_t max_width) {
  if (y < area_.y || y >= area_.bottom() || x >= area_.right() || x < area_.x) return x;
  const std::size_t limit =
      std::min<std::size_t>(max_width, static_cast<std::size_t>(area_.right() - x));
  std::size_t used = 0;
  // Glyphs are read only as far as they fit.
  GlyphReader reader(text);
  while (std::optional<Glyph> g = reader.next()) {
    // With 3 of 4 columns used, a wide glyph would need 5, so writing stops and the last column
    // keeps its old content.
    if (used + static_cast<std::size_t>(g->width) > limit) break;
    put(static_cast<std::uint16_t>(x + used), y, *g, style);
    used += static_cast<std::size_t>(g->width);
  }
  return static_cast<std::uint16_t>(x + used);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::size_t max_width, Style base) {
  std::uint16_t at_x = x;
  for (const StyledRun& run : line.runs()) {
    const std::size_t used = static_cast<std::size_t>(at_x - x);
    // Also keeps max_width - used below from wrapping.
    if (used >= max_width) break;
    const std::uint16_t next = set_string(at_x, y, run.text, overlay(base, run.style), max_width - used);
    // Nothing drawn from a run that has something to show: nothing more fits.
    // (A run of zero-width characters alone shows nothing, and the next one
    // may still fit.)
    if (next == at_x && GlyphReader(run.text).next()) break;
    at_x = next;
  }
  return at_x;
}

void Buffer::set_style(Rect rect, Style style) {
  const Rect r = rect.intersection(area_);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) {
      Cell& c = cell(x, y);
      c.style = overlay(c.style, style);
    }
  }
}

void Buffer::clear() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  for (std::uint16_t x = area_.x; x < area_.right(); ++x) out += at(x, y).symbol;
  return out;
}

std::vector<std::string> Buffer::lines() const {
  std::vector<std::string> out;
  for (std::uint16_t y = area_.y; y < area_.bottom(); ++y) out.push_back(row_text(y));
  return out;
}

}  // namespace morvanta::tui
