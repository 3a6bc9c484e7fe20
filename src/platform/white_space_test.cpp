/*
 * Checks trimming and splitting first on chosen texts, then on every code point except the
 * surrogates against ICU's own White_Space property. The second part is what keeps the
 * hand-written list in the implementation in step with the ICU the tests run with.
 */
#include "platform/white_space.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {
namespace {

struct Case {
  std::string text;
  std::string trimmed;

  // Lets GoogleTest print a failing case as its text.
  friend std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.text; }
};

class TrimWhiteSpace : public testing::TestWithParam<Case> {};

TEST_P(TrimWhiteSpace, TrimsBothEnds) { EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhiteSpace,
    testing::Values(Case{"", ""}, Case{"   ", ""}, Case{"a", "a"}, Case{" a b ", "a b"},
                    Case{"\t\n\v\f\ra\r\n", "a"},
                    Case{"\xC2\x85\xC2\xA0" "a\xE1\x9A\x80", "a"},                   // NEL, NBSP, ogham space
                    Case{"\xE2\x80\x80\xE2\x80\x8A" "a\xE2\x80\xA8\xE2\x80\xA9", "a"},  // U+2000, U+200A, U+2028/9
                    Case{"\xE2\x80\xAF\xE2\x81\x9F" "a\xE3\x80\x80", "a"},           // U+202F, U+205F, U+3000
                    Case{"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF"},  // ZWSP and BOM are not space
                    Case{"\xC2 a \xA0", "\xC2 a \xA0"},  // broken UTF-8 is text
                    Case{" \xE3\x80\x80\xE3\x80", "\xE3\x80"}));

using Words = std::vector<std::string_view>;

TEST(SplitWhiteSpace, WordsBetweenRunsOfSpace) {
  EXPECT_EQ(split_white_space(""), Words{});
  EXPECT_EQ(split_white_space(" \t\u3000 "), Words{});
  EXPECT_EQ(split_white_space("a"), Words{"a"});
  EXPECT_EQ(split_white_space("  type:a \n\u00a0b\u2003\u2028c  "), (Words{"type:a", "b", "c"}));
  EXPECT_EQ(split_white_space("a\u200bb"), Words{"a\u200bb"});  // ZWSP is no space
  // The space keeps the two bytes apart; side by side, C2 A0 would be a valid NBSP and give no
  // words.
  EXPECT_EQ(split_white_space("\xC2 \xA0"), (Words{"\xC2", "\xA0"}));  // broken UTF-8 is text
}

TEST(WhiteSpace, IsUnicodesWhiteSpacePropertyForEveryCodePoint) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no well-formed UTF-8 form to test with.
    if (U_IS_SURROGATE(c)) continue;
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // Writes without a bounds check and advances length; U8_MAX_LENGTH bytes are enough for any
    // code point.
    U8_APPEND_UNSAFE(bytes, length, c);
    const std::string_view text(bytes, static_cast<std::size_t>(length));
    const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
    // A text of one code point is either all space, giving no words and an empty trim, or one
    // word. ASSERT stops at the first mismatch instead of reporting thousands.
    ASSERT_EQ(split_white_space(text).empty(), space) << "U+" << std::hex << c;
    ASSERT_EQ(trim_white_space(text).empty(), space) << "U+" << std::hex << c;
  }
}

}  // namespace
}  // namespace morvanta
