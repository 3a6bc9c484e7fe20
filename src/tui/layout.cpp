/*
 * Works out a wanted size for each constraint along the split axis, settles those sizes against
 * the room there is, then lays the rectangles end to end. Results keep the order of the
 * constraints, so a caller can index them the same way. Sizes are added up as std::size_t and
 * narrowed to 16 bits only when a rectangle is built.
 */
#include "tui/layout.hpp"

#include <algorithm>
#include <cstddef>

namespace morvanta::tui {

std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints) {
  const std::size_t total = direction == Direction::vertical ? area.height : area.width;
  const std::size_t n = constraints.size();
  std::vector<std::size_t> asked(n);
  std::size_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Constraint c = constraints[i];
    // Shares above 100 count as 100. In 83 columns, 45 and 55 percent ask for 37 and 45, which
    // leaves one column to hand out below.
    asked[i] = c.kind == Constraint::Kind::percentage ? total * std::min<std::size_t>(c.value, 100) / 100
                                                      : c.value;
    sum += asked[i];
  }

  std::vector<std::size_t> sizes(n, 0);
  if (sum <= total) {
    sizes = asked;
    std::size_t extra = total - sum;
    std::vector<std::size_t> mins;
    for (std::size_t i = 0; i < n; ++i) {
      if (constraints[i].kind == Constraint::Kind::min) mins.push_back(i);
    }
    if (!mins.empty()) {
      const std::size_t each = extra / mins.size();
      std::size_t odd = extra % mins.size();
      for (std::size_t i : mins) sizes[i] += each + (odd > 0 ? (--odd, 1) : 0);
    } else if (n > 0) {
      sizes[n - 1] += extra;
    }
  } else {
    std::size_t left = total;
    for (Constraint::Kind kind :
         {Constraint::Kind::length, Constraint::Kind::min, Constraint::Kind::percentage}) {
      for (std::size_t i = 0; i < n; ++i) {
        if (constraints[i].kind != kind) continue;
        // Capping at `left` keeps the subtraction from wrapping. With a total of 2, the asks
        // length 1, min 3, length 1 come out as 1, 0, 1.
        sizes[i] = std::min(asked[i], left);
        left -= sizes[i];
      }
    }
  }

  std::vector<Rect> out;
  out.reserve(n);
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    const auto start = static_cast<std::uint16_t>(at);
    const auto len = static_cast<std::uint16_t>(size);
    if (direction == Direction::vertical) {
      out.push_back(Rect{area.x, static_cast<std::uint16_t>(area.y + start), area.width, len});
    } else {
      out.push_back(Rect{static_cast<std::uint16_t>(area.x + start), area.y, len, area.height});
    }
    at += size;
  }
  return out;
}

}  // namespace morvanta::tui
