// Styled text for the full-screen view: a style, a stretch of text in one
// style (a span), a line of spans, and the width that text takes on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A stretch of text in one style: the program's styled run.
using Span = StyledRun;

// One row of spans as the screen lays it out. Unlike StyledText, a line
// keeps its spans as they are given (neighbours of one style are not
// joined) and measures itself in terminal columns.
struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(std::string text, Style style = {}) { spans.push_back({std::move(text), style}); }  // NOLINT
  explicit Line(std::vector<Span> s) : spans(std::move(s)) {}
  // The runs of a shared text, one span each.
  explicit Line(const StyledText& text);

  Line& add(std::string text, Style style = {}) {
    spans.push_back({std::move(text), style});
    return *this;
  }

  // The columns the line takes.
  std::size_t width() const noexcept;
  // The text of all spans, without styles.
  std::string plain() const;

  friend bool operator==(const Line&, const Line&) = default;
};

// The columns one code point takes on a terminal: 0 for combining marks,
// format characters and Hangul medial and final jamo, 2 for East Asian wide
// and full-width characters (CJK, most emoji), 1 for everything else.
int char_width(char32_t c) noexcept;

// One character as the screen shows it: a code point with the zero-width
// code points that follow it, and the columns it takes (1 or 2).
struct Glyph {
  std::string text;
  int width = 1;
};

// The glyphs of UTF-8 text, in order. Control characters and malformed
// stretches show as U+FFFD; a tab shows as one blank; zero-width code
// points without a character before them are left out.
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
std::size_t display_width(std::string_view text);

}  // namespace morvanta::tui
