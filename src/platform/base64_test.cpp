/*
 * Checks the encoder and decoder against fixed pairs, against a reference encoding worked out in
 * the test, and against malformed texts. For the malformed ones the whole message is compared, so
 * the offset has to be right as well as the kind of fault.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace morvanta {
namespace {

TEST(Base64, TheStandardVectorsBothWays) {
  // The last case needs its explicit length because it holds a zero byte; its bytes produce both
  // '+' and '/'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
}

// Every length and byte value, against the plain one-symbol-at-a-time form.
TEST(Base64, EveryLengthAndByteBothWays) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // `bytes` holds `length` bytes in each round. As 37 is odd, the first 256 bytes appended take
  // every value once.
  for (int length = 0; length < 300; ++length) {
    std::string expected;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
      // No more than 12 bits are pending at a time; older ones stay above them and are masked off.
      acc = acc << 8 | c;
      bits += 8;
      while (bits >= 6) expected += alphabet[acc >> (bits -= 6) & 63];
    }
    if (bits > 0) expected += alphabet[acc << (6 - bits) & 63];
    while (expected.size() % 4 != 0) expected += '=';
    ASSERT_EQ(base64_encode(bytes), expected) << length;
    ASSERT_EQ(base64_decode(expected), bytes) << length;
    bytes += static_cast<char>(length * 37 % 256);
  }
}

TEST(Base64, RefusesEveryTextWithoutOneMeaning) {
  // The length is checked before the symbols, so the newline in the second case is not what gets
  // reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zg=", "invalid length 3, not a multiple of 4"},
      {"Zm9v\n", "invalid length 5, not a multiple of 4"},
      {"Zm 9", "invalid byte 0x20 at offset 2"},
      {"Zh==", "invalid last symbol at offset 1"},   // unused bits set
      {"Zm9=", "invalid last symbol at offset 2"},
      {"Z===", "invalid byte 0x3d at offset 1"},
      {"-_8A", "invalid byte 0x2d at offset 0"},     // the URL alphabet
      {"Zm9vYmFyZm9v\tmFy", "invalid byte 0x09 at offset 12"},
      {"Zm9vYmFyZm9vY\nFy", "invalid byte 0x0a at offset 13"},  // inside a whole group
      {"Zm9vYmFyZm9=YmFy", "invalid byte 0x3d at offset 11"},
      {"Zm9vYmFyZm9vYmF\x80", "invalid byte 0x80 at offset 15"},
  };
  for (const auto& [text, message] : cases) {
    try {
      base64_decode(text);
      // Without this a text that decodes would pass unnoticed, since the message is checked only
      // in the handler.
      ADD_FAILURE() << text << " decoded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message.c_str()) << text;
    }
  }
}

}  // namespace
}  // namespace morvanta
