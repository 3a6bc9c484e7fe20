/*
 * Checks how styled text is built from runs, measured and rendered. The first two tests look at
 * runs, plain text and width directly. The parameterized suite then renders each case twice, with
 * escape sequences and bare, where the bare result must equal the plain text.
 */
#include "platform/styled_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvanta {
namespace {

TEST(StyledText, PlainRunsJoinAndEmptyPlainTextAddsNothing) {
  StyledText text;
  // Adjacent plain pieces merge, so "a", "" and "b" become "ab"; bold "c" keeps "d" apart from
  // them, which gives three runs.
  text.append("a").append("").append("b").append("c", styles::bold).append("d");
  ASSERT_EQ(text.runs().size(), 3u);
  EXPECT_EQ(text.runs()[0], (StyledRun{"ab", styles::plain}));
  EXPECT_EQ(text.runs()[1], (StyledRun{"c", styles::bold}));
  EXPECT_EQ(text.plain(), "abcd");
  EXPECT_TRUE(StyledText("").empty());
  EXPECT_FALSE(StyledText("", styles::dim).empty());
}

TEST(StyledText, WidthCountsCharacters) {
  StyledText text("\xC3\xA9t\xC3\xA9", styles::red);
  text.append(" ok");
  // Each accented letter takes two bytes: 8 bytes in all, but 3 + 3 = 6 characters.
  EXPECT_EQ(text.width(), 6u);
}

struct RenderCase {
  // Becomes the suffix of the test's name, so googletest needs it unique and free of spaces and
  // punctuation.
  const char* name;
  StyledText text;
  std::string ansi;
};

class Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Render, AnsiOrBare) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(render(c.text, true), c.ansi);
  EXPECT_EQ(render(c.text, false), c.text.plain());
}

StyledText two_runs() {
  StyledText text("200", styles::green);
  // The plain gap is a run of its own, rendered without sequences, so green is reset before it and
  // dim starts after it.
  text.append("  ").append("12 ms", styles::dim);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Render,
    ::testing::Values(
        RenderCase{"Plain", StyledText("x y"), "x y"},
        RenderCase{"Dim", StyledText("x y", styles::dim), "\x1b[2mx y\x1b[0m"},
        RenderCase{"EmptyBold", StyledText("", styles::bold), "\x1b[1m\x1b[0m"},
        RenderCase{"Red", StyledText("failed", styles::red), "\x1b[31mfailed\x1b[0m"},
        RenderCase{"Yellow", StyledText("pending", styles::yellow), "\x1b[33mpending\x1b[0m"},
        RenderCase{"OneSequencePerAttribute",
                   StyledText("error:", Style{.bold = true, .color = Color::red}),
                   "\x1b[1m\x1b[31merror:\x1b[0m"},
        RenderCase{"BoldUnderlined", StyledText("Usage:", Style{.bold = true, .underline = true}),
                   "\x1b[1m\x1b[4mUsage:\x1b[0m"},
        RenderCase{"Reversed", StyledText("row", styles::reversed), "\x1b[7mrow\x1b[0m"},
        RenderCase{"Runs", two_runs(), "\x1b[32m200\x1b[0m  \x1b[2m12 ms\x1b[0m"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvanta
