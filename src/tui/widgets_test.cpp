/*
 * Tests the drawing layer from the bottom up: column counts of single characters, glyphs cut from
 * UTF-8, cells written into a Buffer, areas divided by split, and the widgets drawn on top of
 * these. The widget tests render into a small Buffer and compare its rows as plain text, so an
 * untouched cell stands as a space in the expected strings. Styles are read cell by cell through
 * at(). Rendering a List also writes the scroll offset back into the ListState it is given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/block.hpp"
#include "tui/buffer.hpp"
#include "tui/glyphs.hpp"
#include "tui/layout.hpp"
#include "tui/list.hpp"
#include "tui/paragraph.hpp"

namespace morvanta::tui {
namespace {

using Lines = std::vector<std::string>;

TEST(CharColumns, CombiningWideAndPlain) {
  struct Case {
    char32_t c;
    int columns;
  };
  // The soft hyphen U+00AD takes a column although it is a format character, and the medial vowel
  // U+1161 takes none because it joins the consonant before it. The line and arrow count as 1; the
  // borders of Block rely on that for the line.
  for (const Case& c : {Case{U'a', 1}, Case{U'é', 1}, Case{U'\u0301', 0}, Case{U'\u200b', 0},
                        Case{U'\u00ad', 1}, Case{U'\u1161', 0}, Case{U'中', 2}, Case{U'\uff21', 2},
                        Case{U'\U0001F600', 2}, Case{U'─', 1}, Case{U'↑', 1}}) {
    // Cast to a number because C++20 deletes the stream output of a char32_t to a narrow stream.
    EXPECT_EQ(char_columns(c.c), c.columns) << static_cast<unsigned>(c.c);
  }
}

TEST(Glyphs, CombiningMarksJoinTheirCharacterAndControlsAreReplaced) {
  // Five glyphs: e with its accent, the wide character, ESC as U+FFFD, the tab as a blank, and a
  // lone UTF-8 lead byte as U+FFFD.
  const std::vector<Glyph> g = glyphs("e\u0301中\x1b\t\xC3");
  ASSERT_EQ(g.size(), 5u);
  EXPECT_EQ(g[0].text, "e\u0301");
  EXPECT_EQ(g[0].width, 1);
  EXPECT_EQ(g[1].width, 2);
  EXPECT_EQ(g[2].text, "\uFFFD");
  EXPECT_EQ(g[3].text, " ");
  EXPECT_EQ(g[4].text, "\uFFFD");
  EXPECT_EQ(columns("e\u0301中x"), 4u);
  EXPECT_EQ(columns("\u0301"), 0u);  // nothing to join
  // A line in columns, where its width() counts characters.
  Line line("中", styles::bold);
  // Both measures come to 4 here: 2+1+0+1 columns, and four code points. The two wide characters
  // below tell them apart, with 4 columns but a width() of 2.
  line.append("e\u0301x");
  EXPECT_EQ(columns(line), 4u);
  EXPECT_EQ(line.width(), 4u);
  EXPECT_EQ(columns(Line("中文")), 4u);
  EXPECT_EQ(Line("中文").width(), 2u);
}

TEST(Glyphs, AZeroWidthJoinerIsNotDrawnSoTheJoinedCharactersStandApart) {
  // A family emoji and a joiner between letters: each part is a glyph of
  // its own, as many columns wide as counted, with no joiner left in it.
  struct Case {
    std::string text;
    std::vector<std::string> glyphs;
    std::size_t columns;
  };
  for (const Case& c : {
           Case{"\U0001F468\u200D\U0001F469\u200D\U0001F467",
                {"\U0001F468", "\U0001F469", "\U0001F467"}, 6},
           Case{"a\u200Db.created", {"a", "b", ".", "c", "r", "e", "a", "t", "e", "d"}, 10},
           Case{"x\u200D\u200D\u0301y", {"x\u0301", "y"}, 2},
           Case{"\u200Dz", {"z"}, 1},
       }) {
    std::vector<std::string> texts;
    std::size_t width = 0;
    // The widths are summed glyph by glyph so that columns(), checked below, cannot drift from
    // what glyphs() gives to draw.
    for (const Glyph& g : glyphs(c.text)) {
      texts.push_back(g.text);
      width += static_cast<std::size_t>(g.width);
    }
    EXPECT_EQ(texts, c.glyphs) << c.text;
    EXPECT_EQ(width, c.columns) << c.text;
    EXPECT_EQ(columns(c.text), c.columns) << c.text;
  }
  Buffer buffer(Rect{0, 0, 8, 1});
  // The result is the column after the last one written: 2+2+1 = 5, which leaves three of the 8
  // cells blank.
  EXPECT_EQ(buffer.set_string(0, 0, "\U0001F468\u200D\U0001F469|", {}, 8), 5);
  EXPECT_EQ(buffer.row_text(0), "\U0001F468\U0001F469|   ");
}

TEST(Buffer, WritesClipsAndKeepsWideGlyphsWhole) {
  Buffer b(Rect{0, 0, 6, 2});
  EXPECT_EQ(b.set_string(0, 0, "ab中文", {}, 10), 6);
  EXPECT_EQ(b.row_text(0), "ab中文");
  // The limit of 4 counts columns, not characters: the two wide glyphs use it up and the x is
  // dropped. The result is a position, 1+4 = 5.
  EXPECT_EQ(b.set_string(1, 1, "中文x", styles::bold, 4), 5);
  EXPECT_EQ(b.row_text(1), " 中文 ");
  // Column 2 is the second half of the glyph that starts at column 1; it carries the style too.
  EXPECT_TRUE(b.at(2, 1).style.bold);
  // A wide glyph that would cross the edge is left out.
  Buffer c(Rect{0, 0, 3, 1});
  EXPECT_EQ(c.set_string(0, 0, "a中文", {}, 10), 3);
  EXPECT_EQ(c.row_text(0), "a中");
  // Overwriting half of a wide glyph blanks the other half.
  c.set_string(2, 0, "z", {}, 1);
  EXPECT_EQ(c.row_text(0), "a z");
  // Rows outside write nothing.
  EXPECT_EQ(c.set_string(0, 5, "x", {}, 1), 0);
}

TEST(Buffer, LineRunsKeepTheirStylesOverTheBase) {
  Buffer b(Rect{0, 0, 8, 1});
  Line line("ab", styles::red);
  line.append("cd");
  // Three columns leave out the d. The base lies only under the cells that are written, so column
  // 3 keeps the default style, while the unstyled c takes the base alone.
  b.set_line(0, 0, line, 3, styles::reversed);
  EXPECT_EQ(b.row_text(0), "abc     ");
  EXPECT_EQ(b.at(0, 0).style, (Style{.reversed = true, .color = Color::red}));
  EXPECT_EQ(b.at(2, 0).style, (styles::reversed));
  EXPECT_EQ(b.at(3, 0).style, Style{});
}

TEST(Buffer, PlainPiecesOfALineShowAsOneText) {
  // The mark that starts the second piece joins the "e" before it.
  Line line("e");
  line.append("\u0301x");
  Buffer b(Rect{0, 0, 3, 1});
  // Two columns: the accented e and the x. Drawn piece by piece, the mark would have no character
  // before it and would be lost.
  EXPECT_EQ(b.set_line(0, 0, line, 3), 2);
  EXPECT_EQ(b.row_text(0), "e\u0301x ");
}

TEST(Buffer, ARunThatShowsNothingLeavesTheRestOfTheLine) {
  Line line("a");
  line.append("\u200b", styles::bold);
  line.append("b", styles::red);
  Buffer b(Rect{0, 0, 3, 1});
  // The zero-width space yields no glyph and moves no column. Drawing must not take that for a
  // full row, or the b would be missing.
  EXPECT_EQ(b.set_line(0, 0, line, 3), 2);
  EXPECT_EQ(b.row_text(0), "ab ");
}

// One rectangle is expected for each constraint, in the same order.
struct LayoutCase {
  Direction direction;
  Rect area;
  std::vector<Constraint> constraints;
  std::vector<Rect> expected;
};

TEST(Split, SharesSpaceByConstraints) {
  using C = Constraint;
  // With 24 rows the middle gets 22. With 3 rows it falls below its minimum so that both single
  // rows fit, and with 1 row the first takes it and the others are empty.
  const std::vector<C> frame{C::length(1), C::min(3), C::length(1)};
  // 45% of 81 is 36.45 and gives 36; the other part gets 45, so the two fill the area with no
  // column lost to rounding.
  const std::vector<C> halves{C::percentage(45), C::percentage(55)};
  // In the last case the constraints need 6 of 10 columns, and the two minimums share the spare 4
  // equally: 4, 2, 4.
  const std::vector<LayoutCase> cases{
      {Direction::vertical, {0, 0, 80, 24}, frame, {{0, 0, 80, 1}, {0, 1, 80, 22}, {0, 23, 80, 1}}},
      {Direction::vertical, {0, 0, 80, 5}, frame, {{0, 0, 80, 1}, {0, 1, 80, 3}, {0, 4, 80, 1}}},
      {Direction::vertical, {0, 0, 80, 3}, frame, {{0, 0, 80, 1}, {0, 1, 80, 1}, {0, 2, 80, 1}}},
      {Direction::vertical, {0, 0, 80, 1}, frame, {{0, 0, 80, 1}, {0, 1, 80, 0}, {0, 1, 80, 0}}},
      {Direction::vertical, {0, 0, 80, 0}, frame, {{0, 0, 80, 0}, {0, 0, 80, 0}, {0, 0, 80, 0}}},
      {Direction::horizontal, {0, 1, 80, 22}, halves, {{0, 1, 36, 22}, {36, 1, 44, 22}}},
      {Direction::horizontal, {0, 1, 81, 22}, halves, {{0, 1, 36, 22}, {36, 1, 45, 22}}},
      {Direction::horizontal, {2, 1, 3, 22}, halves, {{2, 1, 1, 22}, {3, 1, 2, 22}}},
      {Direction::horizontal, {0, 0, 10, 1},
       {C::min(2), C::length(2), C::min(2)}, {{0, 0, 4, 1}, {4, 0, 2, 1}, {6, 0, 4, 1}}},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(split(c.area, c.direction, c.constraints), c.expected)
        << c.area.width << "x" << c.area.height;
  }
}

TEST(Block, DrawsBorderAndCutsTitle) {
  Buffer b(Rect{0, 0, 10, 3});
  // The title is 8 columns, just the room between the corners of a block 10 wide. The block 6 wide
  // below leaves 4, so " Eve" remains.
  Block{Line(" Events ")}.render(b.area(), b);
  EXPECT_EQ(b.lines(), (Lines{"┌ Events ┐", "│        │", "└────────┘"}));
  Buffer small(Rect{0, 0, 6, 2});
  Block{Line(" Events ")}.render(small.area(), small);
  EXPECT_EQ(small.lines(), (Lines{"┌ Eve┐", "└────┘"}));
  // The border takes one cell on each side, so 10x3 leaves 8x1 at (1, 1); a 1x1 area has nothing
  // left inside.
  EXPECT_EQ(Block::inner(Rect{0, 0, 10, 3}), (Rect{1, 1, 8, 1}));
  EXPECT_TRUE(Block::inner(Rect{0, 0, 1, 1}).empty());
}

// The list asks for its rows by index, so a row's text tells which index was drawn where.
List numbered(std::size_t count) {
  return List{count, [](std::size_t i) { return Line("item" + std::to_string(i)); },
              styles::reversed};
}

TEST(List, ScrollsJustEnoughToShowTheSelection) {
  struct Case {
    std::optional<std::size_t> selected;
    std::size_t offset_before;
    std::size_t offset_after;
    Lines shown;
  };
  // Three rows show. Selecting 9 from offset 0 scrolls to 9-3+1 = 7, the least that shows it;
  // selecting 5 from offset 7 scrolls up to 5 itself; 6 is already in view at offset 5 and moves
  // nothing. Without a selection, an offset past the end is pulled back to the last item, 9.
  const std::vector<Case> cases{
      {std::nullopt, 0, 0, {"item0", "item1", "item2"}},
      {2, 0, 0, {"item0", "item1", "item2"}},
      {3, 0, 1, {"item1", "item2", "item3"}},
      {9, 0, 7, {"item7", "item8", "item9"}},
      {5, 7, 5, {"item5", "item6", "item7"}},
      {6, 5, 5, {"item5", "item6", "item7"}},
      {std::nullopt, 40, 9, {"item9", "     ", "     "}},
  };
  for (const Case& c : cases) {
    Buffer b(Rect{0, 0, 5, 3});
    ListState state{c.selected, c.offset_before};
    numbered(10).render(b.area(), b, state);
    EXPECT_EQ(state.offset, c.offset_after);
    EXPECT_EQ(b.lines(), c.shown);
  }
}

TEST(List, SelectedRowIsReversedAcrossTheWholeWidth) {
  Buffer b(Rect{0, 0, 8, 2});
  ListState state{1, 0};
  numbered(2).render(b.area(), b, state);
  EXPECT_FALSE(b.at(0, 0).style.reversed);
  EXPECT_TRUE(b.at(0, 1).style.reversed);
  // "item1" ends at column 4, so column 7 is reversed only if the style fills the row.
  EXPECT_TRUE(b.at(7, 1).style.reversed);
}

TEST(List, ClearingTheSelectionScrollsBack) {
  ListState state{4, 3};
  // Selecting a row leaves the offset alone, even for row 2 above offset 3, since scrolling to it
  // is left to the render. Clearing the selection resets the offset at once.
  state.select(2);
  EXPECT_EQ(state.offset, 3u);
  state.select(std::nullopt);
  EXPECT_EQ(state.offset, 0u);
}

// Drops the styles so that wrapped lines compare as strings.
Lines plain(const std::vector<Line>& lines) {
  Lines out;
  for (const Line& l : lines) out.push_back(l.plain());
  return out;
}

TEST(WrapLines, BreaksAtWordsKeepsLeadingBlanksAndSplitsLongWords) {
  struct Case {
    std::vector<Line> lines;
    std::size_t width;
    Lines expected;
  };
  // Blanks at a break stay as far as they fit: "the quick " fills 10 columns, while of the seven
  // blanks after "a" three stay at width 4 and the rest are dropped. A word longer than the width
  // starts a line of its own and is cut there. An empty line still gives one line, but a width of
  // 0 gives none.
  const std::vector<Case> cases{
      {{Line("short")}, 10, {"short"}},
      {{Line("the quick brown fox")}, 10, {"the quick ", "brown fox"}},
      {{Line("  Headers and more")}, 9, {"  Headers", "and more"}},
      {{Line("abcdefghijkl")}, 5, {"abcde", "fghij", "kl"}},
      {{Line("ab  cdefghijkl")}, 5, {"ab  ", "cdefg", "hijkl"}},
      {{Line("a       b")}, 4, {"a   ", "b"}},
      {{Line("中文中文")}, 3, {"中", "文", "中", "文"}},
      {{Line("0中文x")}, 1, {"0", "x"}},  // too wide for any line: left out
      {{Line("")}, 3, {""}},
      {{Line("x")}, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(wrap_lines(c.lines, c.width)), c.expected);
}

TEST(WrapLines, StylesStayWithTheirCharacters) {
  Line line("ab ", styles::bold);
  line.append("cd", styles::red);
  // The break falls where the two styles meet, so each wrapped line must equal a line of one run.
  const std::vector<Line> out = wrap_lines({line}, 3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], Line("ab ", styles::bold));
  EXPECT_EQ(out[1], Line("cd", styles::red));
}

TEST(Paragraph, AWrappedParagraphShowsWhatItsWholeWrapShows) {
  // Each case is drawn as the rows of wrap_lines would show it, whatever
  // part of it the paragraph reads.
  std::string long_line;
  // Every seventh word is followed by three blanks, so that breaks also fall within stretches of
  // blanks.
  for (int i = 0; i < 20000; ++i) long_line += "word" + std::to_string(i) + (i % 7 ? " " : "   ");
  const std::vector<std::vector<Line>> cases{
      {Line(long_line)},
      {Line(std::string(50000, 'x'))},
      {Line("ab" + std::string(40000, ' ') + "cd")},
      {Line("\u0301\u4e2d\u6587 x\u0301y\tz\x01 " + std::string(3000, 'q'), styles::bold)},
      {Line(""), Line("a b c"), Line("red ", styles::red).append("plain")},
  };
  for (const std::vector<Line>& lines : cases) {
    // Width 1 has no room for a wide glyph, so the fourth case also covers characters that are
    // left out.
    for (std::uint16_t width : {1, 2, 5, 13}) {
      const Rect area{0, 0, width, 6};
      Buffer drawn(area);
      Paragraph{lines, true}.render(area, drawn);
      Buffer expected(area);
      const std::vector<Line> all = wrap_lines(lines, width);
      // Stops at the area's last row or the last wrapped line, whichever comes first; rows after a
      // short text stay blank.
      for (std::uint16_t y = 0; y < area.height && y < all.size(); ++y) {
        expected.set_line(0, y, all[y], width);
      }
      EXPECT_EQ(drawn.lines(), expected.lines()) << width;
    }
  }
}

TEST(Paragraph, CutsAtTheBottomAndTheRightEdge) {
  Buffer b(Rect{0, 0, 6, 2});
  // "one two" needs 7 columns and only 6 are there, so each word gets its own row; "three" and
  // "four" fall below the two rows. Without wrapping, each line takes one row and is cut at column
  // 6.
  Paragraph{{Line("one two three"), Line("four")}, true}.render(b.area(), b);
  EXPECT_EQ(b.lines(), (Lines{"one   ", "two   "}));
  Buffer c(Rect{0, 0, 6, 2});
  Paragraph{{Line("one two three"), Line("four")}, false}.render(c.area(), c);
  EXPECT_EQ(c.lines(), (Lines{"one tw", "four  "}));
}

}  // namespace
}  // namespace morvanta::tui
