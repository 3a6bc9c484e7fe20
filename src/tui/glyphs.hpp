// Styled text on the screen: a style laid over another, a line (the
// program's styled text, one row of it), the glyphs its text shows as and
// the columns they take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/styled_text.hpp"

namespace morvanta::tui {

// Cells take the program's one style (platform/styled_text.hpp); `dim`
// shows as dark grey.

// `top` laid over `base`: its colour when it has one, and the attributes of
// both.
constexpr Style overlay(Style base, Style top) noexcept {
  return Style{base.bold || top.bold, base.dim || top.dim, base.underline || top.underline,
               base.reversed || top.reversed, top.color != Color::none ? top.color : base.color};
}

// One row of text as the screen lays it out: the program's styled text.
// Plain pieces appended one after another join into one run and show as
// that one text would (a combining mark at the start of a piece joins the
// character before it); each styled run shows on its own. The line's
// `width()` counts characters, as the plain writer lines text up; the
// screen measures in terminal columns (`columns`).
using Line = StyledText;

// The columns one code point takes on a terminal: 0 for combining marks,
// format characters and Hangul medial and final jamo, 2 for East Asian wide
// and full-width characters (CJK, most emoji), 1 for everything else.
// Throws Error when ICU cannot be loaded.
int char_columns(char32_t c);

// One character as the screen shows it: a code point with the zero-width
// code points that follow it, and the columns it takes (1 or 2).
struct Glyph {
  std::string text;
  int width = 1;
};

// The glyphs of UTF-8 text, in order. Control characters and malformed
// stretches show as U+FFFD; a tab shows as one blank; zero-width code
// points without a character before them are left out, and so is every
// zero-width joiner (U+200D): the characters it would join show apart.
std::vector<Glyph> glyphs(std::string_view text);

// The same glyphs read one at a time, for text too long to take whole.
class GlyphReader {
 public:
  explicit GlyphReader(std::string_view text) noexcept : text_(text) {}
  // The next glyph; none at the end of the text.
  std::optional<Glyph> next();

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The columns `text` takes: the sum of its glyphs' widths.
std::size_t columns(std::string_view text);
// The columns `line` takes: the sum of its runs'.
std::size_t columns(const Line& line);

}  // namespace morvanta::tui
