/*
 * Checks the UTF-8 helpers against a table of well-formed and ill-formed byte strings, and the
 * sequence length on its own. Each row goes through validation, lossy conversion, counting and
 * splitting, so the four must agree on where one character ends and the next begins.
 */
#include "cli/args/utf8.hpp"

#include <gtest/gtest.h>

namespace morvanta::cli::args {
namespace {

// The width is in code points after replacement, not bytes: "caf\xc3\xa9" has five bytes and width
// 4.
struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
  std::size_t width;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ChecksAndReplaces) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  EXPECT_EQ(code_point_count(c.bytes), c.width);
  // The count and the split walk the bytes separately, so both are held to the same width.
  EXPECT_EQ(code_points(c.bytes).size(), c.width);
}

const std::string fffd = "\xef\xbf\xbd";

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Test,
    testing::Values(Utf8Case{"", true, "", 0}, Utf8Case{"abc", true, "abc", 3},
                    Utf8Case{"caf\xc3\xa9", true, "caf\xc3\xa9", 4},
                    Utf8Case{"\xe2\x82\xac", true, "\xe2\x82\xac", 1},
                    Utf8Case{"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80", 1},
                    Utf8Case{fffd, true, fffd, 1}, Utf8Case{"\xff", false, fffd, 1},
                    Utf8Case{"a\x80z", false, "a" + fffd + "z", 3},
                    // a truncated sequence is one replacement
                    Utf8Case{"\xe2\x82", false, fffd, 1},
                    Utf8Case{"\xe2\x82z", false, fffd + "z", 2},
                    Utf8Case{"\xf0\x9f\x98", false, fffd, 1},
                    // overlong forms and surrogates are refused byte by byte
                    Utf8Case{"\xc0\xaf", false, fffd + fffd, 2},
                    Utf8Case{"\xed\xa0\x80", false, fffd + fffd + fffd, 3},
                    Utf8Case{"\xf4\x90\x80\x80", false, fffd + fffd + fffd + fffd, 4}));

TEST(Utf8SequenceLength, OfEachForm) {
  EXPECT_EQ(utf8_sequence_length("a", 0), 1u);
  EXPECT_EQ(utf8_sequence_length("\xc3\xa9", 0), 2u);
  EXPECT_EQ(utf8_sequence_length("\xe2\x82\xac", 0), 3u);
  // Zero has two causes: a bad byte here, and a position equal to the size below.
  EXPECT_EQ(utf8_sequence_length("\xff", 0), 0u);
  EXPECT_EQ(utf8_sequence_length("a", 1), 0u);
}

}  // namespace
}  // namespace morvanta::cli::args
