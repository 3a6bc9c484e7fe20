/*
 * Pins lower_case on ASCII, Greek and Turkish letters, on empty input and on a UTF-8 sequence cut
 * short.
 */
#include "platform/unicode_case.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(LowerCase, FullMappingWithFinalSigma) {
  EXPECT_EQ(lower_case("Stripe LIVE"), "stripe live");
  EXPECT_EQ(lower_case("ÄÖÜ ΣΑΣ"), "äöü σας");
  EXPECT_EQ(lower_case("İ"), "i\u0307");
  EXPECT_EQ(lower_case(""), "");
  EXPECT_EQ(lower_case("a\xC3"), "a\uFFFD");
}

}  // namespace
}  // namespace morvanta
