// Styled text for the full-screen view: a style, a stretch of text in one
// style (a span), a line of spans, and the width that text takes on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta::tui {

// The colours the view names; `reset` is the terminal's default.
enum class Color : std::uint8_t { reset, red, green, dark_grey };

struct Style {
  Color fg = Color::reset;
  bool bold = false;
  bool reversed = false;

  static constexpr Style fg_of(Color color) noexcept { return Style{color, false, false}; }
  static constexpr Style bolded() noexcept { return Style{Color::reset, true, false}; }

  // This style with `other` laid over it: its colour when it has one, and
  // the attributes of both.
  constexpr Style patched(Style other) const noexcept {
    return Style{other.fg != Color::reset ? other.fg : fg, bold || other.bold,
                 reversed || other.reversed};
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

struct Span {
  std::string text;
  Style style{};

  friend bool operator==(const Span&, const Span&) = default;
};

struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(std::string text, Style style = {}) { spans.push_back({std::move(text), style}); }  // NOLINT
  explicit Line(std::vector<Span> s) : spans(std::move(s)) {}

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

// The columns `text` takes: the sum of its glyphs' widths.
std::size_t display_width(std::string_view text);

}  // namespace morvanta::tui
