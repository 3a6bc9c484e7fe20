#include "tui/paragraph.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace morvanta::tui {
namespace {

struct StyledGlyph {
  Glyph glyph;
  Style style;
  bool blank() const noexcept { return glyph.text == " "; }
};

// Gathers glyphs into output lines, merging neighbours of one style.
class LineBuilder {
 public:
  explicit LineBuilder(std::vector<Line>& out) : out_(out) {}

  void push(const StyledGlyph& g) {
    if (line_.spans.empty() || line_.spans.back().style != g.style) {
      line_.spans.push_back({g.glyph.text, g.style});
    } else {
      line_.spans.back().text += g.glyph.text;
    }
    width_ += static_cast<std::size_t>(g.glyph.width);
  }
  std::size_t width() const noexcept { return width_; }
  void finish() {
    out_.push_back(std::move(line_));
    line_ = Line{};
    width_ = 0;
  }

 private:
  std::vector<Line>& out_;
  Line line_;
  std::size_t width_ = 0;
};

void wrap_one(const Line& line, std::size_t width, std::vector<Line>& out) {
  std::vector<StyledGlyph> all;
  for (const Span& span : line.spans) {
    for (Glyph& g : glyphs(span.text)) all.push_back({std::move(g), span.style});
  }
  LineBuilder builder(out);
  std::size_t i = 0;
  while (i < all.size()) {
    // The next run of blanks, or the next word.
    const bool blanks = all[i].blank();
    std::size_t j = i;
    std::size_t run_width = 0;
    while (j < all.size() && all[j].blank() == blanks) run_width += static_cast<std::size_t>(all[j++].glyph.width);

    if (blanks) {
      std::size_t k = i;
      while (k < j && builder.width() + static_cast<std::size_t>(all[k].glyph.width) <= width) builder.push(all[k++]);
      if (k < j) builder.finish();  // the line is full; the other blanks go
    } else {
      if (builder.width() + run_width > width && builder.width() > 0) builder.finish();
      for (std::size_t k = i; k < j; ++k) {
        const auto glyph_width = static_cast<std::size_t>(all[k].glyph.width);
        if (glyph_width > width) continue;  // a glyph wider than a whole line
        if (builder.width() + glyph_width > width) builder.finish();
        builder.push(all[k]);
      }
    }
    i = j;
  }
  if (builder.width() > 0) builder.finish();
}

}  // namespace

std::vector<Line> wrap_lines(const std::vector<Line>& lines, std::size_t width) {
  std::vector<Line> out;
  if (width == 0) return out;
  for (const Line& line : lines) {
    if (line.width() <= width) {
      out.push_back(line);
    } else {
      wrap_one(line, width, out);
    }
  }
  return out;
}

void Paragraph::render(Rect area, Buffer& buffer) const {
  if (area.empty()) return;
  // Only the lines that reach the area are wrapped.
  std::size_t row = 0;
  std::vector<Line> pieces;
  for (const Line& line : lines) {
    if (row >= area.height) break;
    if (!wrap || line.width() <= area.width) {
      buffer.set_line(area.x, static_cast<std::uint16_t>(area.y + row++), line, area.width);
      continue;
    }
    pieces.clear();
    wrap_one(line, area.width, pieces);
    for (const Line& piece : pieces) {
      if (row >= area.height) break;
      buffer.set_line(area.x, static_cast<std::uint16_t>(area.y + row++), piece, area.width);
    }
  }
}

}  // namespace morvanta::tui
