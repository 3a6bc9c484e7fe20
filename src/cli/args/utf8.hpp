// UTF-8 checks and conversions for command-line words, which arrive as bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta::cli::args {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The length in bytes of the well-formed character at `at`, or 0 when the
// bytes there are ill-formed (or `at` is past the end).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept;

// The text with each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code points of the text; each ill-formed subsequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view bytes);

// The number of characters the text shows (code points; an ill-formed
// subsequence counts one).
std::size_t char_width(std::string_view bytes) noexcept;

}  // namespace morvanta::cli::args
