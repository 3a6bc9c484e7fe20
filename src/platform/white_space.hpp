// Trimming of Unicode white space from UTF-8 text.
#pragma once

#include <string_view>

namespace morvanta {

// `text` without the code points of the Unicode White_Space property at
// either end (tab, space, NBSP, U+2000 to U+200A, U+3000 and the rest).
// Bytes that are not valid UTF-8 count as text, never as space.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace morvanta
