// UTF-8 for command-line words, which arrive as bytes: the checks and the
// lossy conversion are the platform's (`platform/utf8.hpp`); these count and
// split by code point.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"

namespace morvanta::cli::args {

// The length in bytes of the well-formed character at `at`, or 0 when the
// bytes there are ill-formed (or `at` is past the end).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept;

// The code points of the text; each ill-formed subsequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view bytes);

// The number of code points in the text (an ill-formed subsequence counts
// one), which is how help and usage texts measure their columns; a count of
// terminal columns is another thing (the screen's `tui::columns`).
std::size_t code_point_count(std::string_view bytes) noexcept;

}  // namespace morvanta::cli::args
