#include "tui/paragraph.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace morvanta::tui {
namespace {

struct StyledGlyph {
  Glyph glyph;
  Style style;
  bool blank() const noexcept { return glyph.text == " "; }
};

// Gathers glyphs into output lines, one run for each stretch of one style.
class LineBuilder {
 public:
  explicit LineBuilder(std::vector<Line>& out) : out_(out) {}

  void push(const StyledGlyph& g) {
    if (!run_.text.empty() && run_.style != g.style) end_run();
    run_.text += g.glyph.text;
    run_.style = g.style;
    width_ += static_cast<std::size_t>(g.glyph.width);
  }
  std::size_t width() const noexcept { return width_; }
  void finish() {
    end_run();
    out_.push_back(std::move(line_));
    line_ = Line{};
    width_ = 0;
  }

 private:
  void end_run() {
    if (!run_.text.empty()) line_.append(run_.text, run_.style);
    run_.text.clear();
  }

  std::vector<Line>& out_;
  Line line_;
  StyledRun run_;
  std::size_t width_ = 0;
};

// The glyphs of a line's runs with their styles, read as needed, with a
// look ahead.
class StyledGlyphs {
 public:
  explicit StyledGlyphs(const Line& line) : line_(line) { open(); }

  // The glyph `k` places ahead; none past the end.
  const StyledGlyph* peek(std::size_t k) {
    while (ahead_.size() <= k) {
      std::optional<StyledGlyph> g = read();
      if (!g) return nullptr;
      ahead_.push_back(std::move(*g));
    }
    return &ahead_[k];
  }
  StyledGlyph take() {
    peek(0);
    StyledGlyph g = std::move(ahead_.front());
    ahead_.pop_front();
    return g;
  }

 private:
  void open() {
    if (run_ < line_.runs().size()) reader_.emplace(line_.runs()[run_].text);
  }
  std::optional<StyledGlyph> read() {
    while (run_ < line_.runs().size()) {
      if (std::optional<Glyph> g = reader_->next()) {
        return StyledGlyph{std::move(*g), line_.runs()[run_].style};
      }
      ++run_;
      open();
    }
    return std::nullopt;
  }

  const Line& line_;
  std::size_t run_ = 0;
  std::optional<GlyphReader> reader_;
  std::deque<StyledGlyph> ahead_;
};

// Breaks `line` into rows of `width` columns, appended to `out`, until `out`
// holds `max_rows` of them. Glyphs are read as they are placed, so a long
// line costs only what its first rows take.
void wrap_one(const Line& line, std::size_t width, std::vector<Line>& out, std::size_t max_rows) {
  StyledGlyphs glyphs(line);
  LineBuilder builder(out);
  const auto full = [&] { return out.size() >= max_rows; };
  const auto glyph_width = [](const StyledGlyph& g) { return static_cast<std::size_t>(g.glyph.width); };
  while (!full() && glyphs.peek(0) != nullptr) {
    if (glyphs.peek(0)->blank()) {
      // Blanks while they fit; at a break the rest of the run goes.
      while (glyphs.peek(0) != nullptr && glyphs.peek(0)->blank()) {
        if (builder.width() + glyph_width(*glyphs.peek(0)) <= width) {
          builder.push(glyphs.take());
          continue;
        }
        builder.finish();
        while (glyphs.peek(0) != nullptr && glyphs.peek(0)->blank()) glyphs.take();
      }
      continue;
    }
    // A word: it starts a new row when it does not fit in what is left of
    // this one, which needs a look at no more than that many columns.
    std::size_t word_width = 0;
    for (std::size_t k = 0; const StyledGlyph* g = glyphs.peek(k); ++k) {
      if (g->blank()) break;
      word_width += glyph_width(*g);
      if (builder.width() + word_width > width) break;
    }
    if (builder.width() + word_width > width && builder.width() > 0) builder.finish();
    while (!full() && glyphs.peek(0) != nullptr && !glyphs.peek(0)->blank()) {
      StyledGlyph g = glyphs.take();
      if (glyph_width(g) > width) continue;  // a glyph wider than a whole line
      if (builder.width() + glyph_width(g) > width) {
        builder.finish();
        if (full()) break;
      }
      builder.push(g);
    }
  }
  if (!full() && builder.width() > 0) builder.finish();
}

// Whether the line takes at most `width` columns, reading no further than
// that.
bool fits(const Line& line, std::size_t width) {
  std::size_t used = 0;
  for (const StyledRun& run : line.runs()) {
    GlyphReader reader(run.text);
    while (std::optional<Glyph> g = reader.next()) {
      used += static_cast<std::size_t>(g->width);
      if (used > width) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Line> wrap_lines(const std::vector<Line>& lines, std::size_t width) {
  std::vector<Line> out;
  if (width == 0) return out;
  for (const Line& line : lines) {
    if (fits(line, width)) {
      out.push_back(line);
    } else {
      wrap_one(line, width, out, SIZE_MAX);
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
    if (!wrap || fits(line, area.width)) {
      buffer.set_line(area.x, static_cast<std::uint16_t>(area.y + row++), line, area.width);
      continue;
    }
    pieces.clear();
    wrap_one(line, area.width, pieces, area.height - row);
    for (const Line& piece : pieces) {
      if (row >= area.height) break;
      buffer.set_line(area.x, static_cast<std::uint16_t>(area.y + row++), piece, area.width);
    }
  }
}

}  // namespace morvanta::tui
