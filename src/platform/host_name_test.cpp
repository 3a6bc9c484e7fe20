#include "platform/host_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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

const std::string R = "\xEF\xBF\xBD";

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

TEST(HostName, MatchesGethostname) {
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(host_name(), utf8_lossy(buf));
}

}  // namespace
}  // namespace morvanta
