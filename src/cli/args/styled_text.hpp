// The parser's help and usage errors are styled text like the rest of the
// program's output (`platform/styled_text.hpp`), with looks of their own.
#pragma once

#include "platform/styled_text.hpp"

namespace morvanta::cli::args {

using morvanta::Style;
using morvanta::StyledText;

// The parser's looks, beside the shared ones (`styles::plain`, ...).
namespace styles {
using namespace morvanta::styles;
inline constexpr Style header{.bold = true, .underline = true};  // headings
inline constexpr Style literal{.bold = true};                    // names the user can type
inline constexpr Style error{.bold = true, .color = Color::red};  // the word "error:"
inline constexpr Style invalid{.color = Color::yellow};           // what the user got wrong
inline constexpr Style valid{.color = Color::green};             // what would be right
}  // namespace styles

// Removes white space at the end.
void trim_end(StyledText& text);
// Removes empty lines at the start.
void trim_start_lines(StyledText& text);

}  // namespace morvanta::cli::args
