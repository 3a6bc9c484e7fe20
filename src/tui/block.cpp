/*
 * Draws a frame and its title, both clipped to the buffer. Later writes replace earlier ones, so
 * the sides go first, then the corners, then the title.
 */
#include "tui/block.hpp"

#include <cstdint>

namespace morvanta::tui {

void Block::render(Rect area, Buffer& buffer) const {
  const Rect a = area.intersection(buffer.area());
  if (a.empty()) return;
  // Inclusive ends; the empty check above keeps the subtraction from wrapping below zero.
  const auto last_x = static_cast<std::uint16_t>(a.right() - 1);
  const auto last_y = static_cast<std::uint16_t>(a.bottom() - 1);
  for (std::uint16_t x = a.x; x <= last_x; ++x) {
    buffer.set_string(x, a.y, "─", {}, 1);
    buffer.set_string(x, last_y, "─", {}, 1);
  }
  for (std::uint16_t y = a.y; y <= last_y; ++y) {
    buffer.set_string(a.x, y, "│", {}, 1);
    buffer.set_string(last_x, y, "│", {}, 1);
  }
  // Top corners last: they win in a box of one row.
  buffer.set_string(a.x, last_y, "└", {}, 1);
  buffer.set_string(last_x, last_y, "┘", {}, 1);
  buffer.set_string(a.x, a.y, "┌", {}, 1);
  buffer.set_string(last_x, a.y, "┐", {}, 1);
  // A width of 10 leaves 8 columns for the title, so both corners survive.
  if (a.width > 2) buffer.set_line(static_cast<std::uint16_t>(a.x + 1), a.y, title, a.width - 2u);
}

}  // namespace morvanta::tui
