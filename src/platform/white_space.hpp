// Trimming and splitting of UTF-8 text at Unicode white space.
#pragma once

#include <string_view>
#include <vector>

namespace morvanta {

// `text` without the code points of the Unicode White_Space property at
// either end (tab, space, NBSP, U+2000 to U+200A, U+3000 and the rest).
// Bytes that are not valid UTF-8 count as text, never as space.
std::string_view trim_white_space(std::string_view text) noexcept;

// The words of `text`: the stretches between runs of White_Space code
// points, in order, with no empty words. The views point into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace morvanta
