/*
 * Pins the byte classes and the HTTP token check at the edges of their ranges, where an off-by-one
 * would show, and on bytes past ASCII.
 */
#include "platform/ascii.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(AsciiClasses, DigitsLettersHex) {
  EXPECT_TRUE(is_ascii_digit('0') && is_ascii_digit('9'));
  EXPECT_FALSE(is_ascii_digit('a') || is_ascii_digit(-1) || is_ascii_digit(0xD9));
  EXPECT_TRUE(is_ascii_alpha('a') && is_ascii_alpha('Z'));
  // '@' (64) and '[' (91) sit just outside 'A' to 'Z' (65 to 90).
  EXPECT_FALSE(is_ascii_alpha('@') || is_ascii_alpha('[') || is_ascii_alpha(0xC3));
  EXPECT_TRUE(is_ascii_hex_digit('f') && is_ascii_hex_digit('F') && is_ascii_hex_digit('7'));
  EXPECT_FALSE(is_ascii_hex_digit('g') || is_ascii_hex_digit(-1));
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
}

TEST(AsciiClasses, AlphanumericAndWhiteSpace) {
  EXPECT_TRUE(is_ascii_alnum('a') && is_ascii_alnum('Z') && is_ascii_alnum('0') && is_ascii_alnum('9'));
  // '/' (47) and ':' (58) are the neighbours of '0' to '9' (48 to 57).
  EXPECT_FALSE(is_ascii_alnum('_') || is_ascii_alnum('/') || is_ascii_alnum(':') || is_ascii_alnum(-1) ||
               is_ascii_alnum(0xC3));
  for (char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(is_ascii_space(c)) << int(c);
  // 8 and 14 border the accepted run 9 to 13; 0x85 and 0xA0 are blanks in Latin-1 but not in
  // ASCII.
  for (int c : {0, 8, 14, 31, 0x78, 0x85, 0xA0, -1}) EXPECT_FALSE(is_ascii_space(c)) << c;
}

TEST(HttpToken, OneOrMoreTokenCharacters) {
  EXPECT_TRUE(is_http_token("GET"));
  EXPECT_TRUE(is_http_token("X-Custom_1.a!#$%&'*+^`|~"));
  EXPECT_FALSE(is_http_token(""));
  EXPECT_FALSE(is_http_token("GE T"));
  EXPECT_FALSE(is_http_token("a:b"));
  EXPECT_FALSE(is_http_token("caf\xC3\xA9"));
  // The length is given because a view made from the bare literal would end at the NUL and hold
  // just "a", a valid token.
  EXPECT_FALSE(is_http_token(std::string_view("a\0b", 3)));
  EXPECT_FALSE(is_http_token("(x)"));
}

}  // namespace
}  // namespace morvanta
