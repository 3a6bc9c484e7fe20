// Splitting a rectangle into rows or columns by constraints.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tui/buffer.hpp"

namespace morvanta::tui {

struct Constraint {
  enum class Kind : std::uint8_t { length, min, percentage };
  Kind kind = Kind::length;
  std::uint16_t value = 0;

  static constexpr Constraint length(std::uint16_t n) noexcept { return {Kind::length, n}; }
  static constexpr Constraint min(std::uint16_t n) noexcept { return {Kind::min, n}; }
  static constexpr Constraint percentage(std::uint16_t p) noexcept { return {Kind::percentage, p}; }
};

enum class Direction : std::uint8_t { vertical, horizontal };

// One rectangle per constraint, side by side along `direction` from the
// area's start, each spanning the area across it. Sizes:
//   - a length asks for exactly that many, a minimum for at least that
//     many, a percentage for that share of the area (rounded down);
//   - when all asks fit, what is left goes to the minimums, shared out
//     evenly (the first ones get the odd units), or, without any minimum,
//     to the last rectangle;
//   - when they do not fit, lengths are served first, then minimums, then
//     percentages, each group in order, until the area is used up.
std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints);

}  // namespace morvanta::tui
