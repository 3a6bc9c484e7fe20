#include "tui/glyphs.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "platform/icu_library.hpp"

namespace morvanta::tui {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view zero_width_joiner = "\xE2\x80\x8D";  // U+200D

bool is_control(UChar32 c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

template <class F>
void for_each_code_point(std::string_view text, F&& visit) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    visit(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

}  // namespace

int char_columns(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (cp == 0) return 0;
  if (cp == 0xAD) return 1;  // the soft hyphen shows
  if (cp >= 0x1160 && cp <= 0x11FF) return 0;
  const IcuLibrary& icu = icu_library();
  const auto category = static_cast<UCharCategory>(icu.u_charType(cp));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
      category == U_FORMAT_CHAR) {
    return 0;
  }
  const auto east_asian = icu.u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) return 2;
  return 1;
}

std::vector<Glyph> glyphs(std::string_view text) {
  std::vector<Glyph> out;
  GlyphReader reader(text);
  while (std::optional<Glyph> glyph = reader.next()) out.push_back(std::move(*glyph));
  return out;
}

std::optional<Glyph> GlyphReader::next() {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text_.data());
  const auto length = static_cast<std::int32_t>(text_.size());
  // The code point at `at_`: the glyph it starts, or none for a zero-width
  // one; `end` is where it ends.
  const auto read = [&](std::size_t& end) -> std::optional<Glyph> {
    auto i = static_cast<std::int32_t>(at_);
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    end = static_cast<std::size_t>(i);
    if (c < 0 || (c != '\t' && is_control(c))) return Glyph{std::string(replacement), 1};
    if (c == '\t') return Glyph{" ", 1};
    const int width = char_columns(static_cast<char32_t>(c));
    if (width == 0) return std::nullopt;
    return Glyph{std::string(text_.substr(at_, end - at_)), width};
  };
  std::optional<Glyph> glyph;
  std::size_t end = 0;
  // Zero-width code points with no character before them are left out.
  while (!glyph && at_ < text_.size()) {
    glyph = read(end);
    at_ = end;
  }
  if (!glyph) return std::nullopt;
  // Those after it are part of it, but for a zero-width joiner: terminals
  // differ in what they join (tmux draws a joined emoji sequence as one
  // glyph of two columns, xterm each part on its own), so none is drawn,
  // and each part stands apart in the columns counted for it.
  while (at_ < text_.size()) {
    const std::size_t start = at_;
    if (read(end)) break;
    const std::string_view mark = text_.substr(start, end - start);
    if (mark != zero_width_joiner) glyph->text.append(mark);
    at_ = end;
  }
  return glyph;
}

std::size_t columns(std::string_view text) {
  std::size_t width = 0;
  for_each_code_point(text, [&](UChar32 c, std::string_view) {
    if (c < 0 || is_control(c)) {
      width += 1;
    } else {
      width += static_cast<std::size_t>(char_columns(static_cast<char32_t>(c)));
    }
  });
  return width;
}

std::size_t columns(const Line& line) {
  std::size_t n = 0;
  for (const StyledRun& run : line.runs()) n += columns(run.text);
  return n;
}

}  // namespace morvanta::tui
