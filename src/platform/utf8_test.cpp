/*
 * Checks the UTF-8 walk from both sides: utf8_lossy by its whole output, decode_utf8 by the single
 * step it takes at a given offset. Each decode case also walks its whole input with decode_utf8
 * and holds is_valid_utf8 to the same verdict, so the bulk ASCII skip cannot drift from the plain
 * decoder.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvanta {
namespace {

struct LossyCase {
  std::string in;
  std::string out;
};

class Utf8Lossy : public testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  EXPECT_EQ(utf8_lossy(GetParam().in), GetParam().out);
}

// A std::string rather than a literal, so that the table below can join it with +.
const std::string R = "\xEF\xBF\xBD";

// Some literals are split because a hex escape takes every hex digit after it: \xFF directly
// followed by b would read as one oversized number. The count of R is the count of subparts: ED
// allows only 80-9F next, so in ED A0 80 each byte fails alone and gives three.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lossy,
    testing::Values(LossyCase{"", ""}, LossyCase{"build-01", "build-01"},
                    LossyCase{"caf\xC3\xA9", "caf\xC3\xA9"},                 // é
                    LossyCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // emoji
                    LossyCase{"a\xFF" "b", "a" + R + "b"},                    // never valid
                    LossyCase{"a\xC3", "a" + R},                              // cut short at the end
                    LossyCase{"\xE2\x82" "x", R + "x"},                       // one subpart, one U+FFFD
                    LossyCase{"\xC0\xAF", R + R},                             // overlong
                    LossyCase{"\xED\xA0\x80", R + R + R},                     // surrogate
                    LossyCase{"\xF4\x90\x80\x80", R + R + R + R},             // above U+10FFFF
                    LossyCase{"\x80\x80", R + R}));                           // lone continuations

struct DecodeCase {
  std::string in;
  std::size_t at;
  Utf8Char out;
};

class DecodeUtf8 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8, TakesOneCharacterOrOneSubpart) {
  const DecodeCase& c = GetParam();
  const Utf8Char got = decode_utf8(c.in, c.at);
  EXPECT_EQ(got.ch, c.out.ch);
  EXPECT_EQ(got.len, c.out.len);
  EXPECT_EQ(got.valid, c.out.valid);
  // Well-formed throughout exactly when every step is a character.
  bool valid = true;
  for (std::size_t i = 0; i < c.in.size();) {
    const Utf8Char step = decode_utf8(c.in, i);
    valid = valid && step.valid;
    i += step.len;
  }
  EXPECT_EQ(is_valid_utf8(c.in), valid);
}

// In the ill-formed rows len stops before the byte that broke the sequence: E2 82 followed by x
// takes 2, and ED A0 takes 1. The last row matters for the validity check, where two blocks of
// eight ASCII bytes are skipped before FF is met.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8,
    testing::Values(DecodeCase{"a", 0, {U'a', 1, true}},
                    DecodeCase{"caf\xC3\xA9", 3, {U'\u00E9', 2, true}},
                    DecodeCase{"\xE2\x82\xAC", 0, {U'\u20AC', 3, true}},
                    DecodeCase{"\xF0\x9F\x98\x80", 0, {U'\U0001F600', 4, true}},
                    DecodeCase{"\xF4\x8F\xBF\xBF", 0, {U'\U0010FFFF', 4, true}},
                    DecodeCase{"\xFF", 0, {0xFFFD, 1, false}},
                    DecodeCase{"\xE2\x82", 0, {0xFFFD, 2, false}},
                    DecodeCase{"\xE2\x82x", 0, {0xFFFD, 2, false}},
                    DecodeCase{"\xC0\xAF", 0, {0xFFFD, 1, false}},
                    DecodeCase{"\xED\xA0\x80", 0, {0xFFFD, 1, false}},
                    DecodeCase{"\xF4\x90\x80\x80", 0, {0xFFFD, 1, false}},
                    DecodeCase{"\x80", 0, {0xFFFD, 1, false}},
                    // the ASCII fast path ends at the first byte above it
                    DecodeCase{"abcdefghijklmnop\xFF", 0, {U'a', 1, true}}));

}  // namespace
}  // namespace morvanta
