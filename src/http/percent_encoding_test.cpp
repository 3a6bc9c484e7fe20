/*
 * Checks that encoding appends to existing text and that decoding leaves malformed escapes alone.
 */
#include "http/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(PercentEncoding, EncodesWhatThePredicateNamesInUpperCaseHex) {
  std::string out = "x=";
  // The explicit length 6 keeps the NUL and the byte after it in the view; without it the text
  // would end at "#".
  append_percent_encoded(out, std::string_view("a b#\x00\xff", 6),
                         [](unsigned char c) { return c == ' ' || c == '#' || c < 0x20 || c > 0x7E; });
  EXPECT_EQ(out, "x=a%20b%23%00%FF");
  std::string none;
  append_percent_encoded(none, "", [](unsigned char) { return true; });
  EXPECT_EQ(none, "");
}

TEST(PercentEncoding, DecodesPairsOfHexDigitsAndKeepsTheRest) {
  EXPECT_EQ(percent_decode("a%40b%3aq%25"), "a@b:q%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("%"), "%");
}

}  // namespace
}  // namespace morvanta
