#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace morvanta {
namespace {

TEST(Base64, TheStandardVectorsBothWays) {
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

TEST(Base64, RefusesEveryTextWithoutOneMeaning) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zg=", "invalid length 3, not a multiple of 4"},
      {"Zm9v\n", "invalid length 5, not a multiple of 4"},
      {"Zm 9", "invalid byte 0x20 at offset 2"},
      {"Zh==", "invalid last symbol at offset 1"},   // unused bits set
      {"Zm9=", "invalid last symbol at offset 2"},
      {"Z===", "invalid byte 0x3d at offset 1"},
      {"-_8A", "invalid byte 0x2d at offset 0"},     // the URL alphabet
  };
  for (const auto& [text, message] : cases) {
    try {
      base64_decode(text);
      ADD_FAILURE() << text << " decoded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message.c_str()) << text;
    }
  }
}

}  // namespace
}  // namespace morvanta
