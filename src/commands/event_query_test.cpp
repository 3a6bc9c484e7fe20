/*
 * Checks parse_duration with one table of accepted texts and one of refused texts, then looks at
 * the error chain itself. Accepted texts are compared as seconds, refused ones by their full
 * message, in which a cause follows its error after ": ".
 */
#include "commands/event_query.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace morvanta {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct DurationCase {
  const char* text;
  std::uint64_t seconds;
};

class ParseDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(ParseDuration, ReadsCountAndUnit) {
  EXPECT_EQ(parse_duration(GetParam().text), GetParam().seconds);
}

// The last case is the longest window taken: 719162 * 86400 is 62135596800, exactly the limit.
// Zero is a valid count, and leading zeros do not make a number octal: "007m" is 7 * 60 = 420.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDuration,
    ::testing::Values(DurationCase{"30m", 1800}, DurationCase{"24h", 86400},
                      DurationCase{"7d", 604800}, DurationCase{"45s", 45}, DurationCase{"0s", 0},
                      DurationCase{" 2h ", 7200}, DurationCase{"\t2h\n", 7200},
                      DurationCase{"\xE3\x80\x80" "2h\xC2\xA0", 7200},  // U+3000, NBSP
                      DurationCase{"007m", 420},
                      DurationCase{"719162d", 62135596800}));  // back to 0001-01-01

struct BadDurationCase {
  const char* text;
  const char* message;  // the whole chain
};

class ParseDurationFails : public ::testing::TestWithParam<BadDurationCase> {};

TEST_P(ParseDurationFails, WithTheMessage) {
  // StrEq compares the entire message, so a cause that is added or lost fails the case too.
  EXPECT_THAT([&] { parse_duration(GetParam().text); },
              ThrowsMessage<Error>(StrEq(GetParam().message)));
}

// The count is read before the unit, so "h" and "-5m" fail for want of digits, with a cause. In "2
// h" the inner space is not trimmed and makes the unit two characters long. 18446744073709551615
// is the largest 64-bit value: it is read, then refused against the limit of 719162 days before
// the multiplication could overflow. "719163d" is one day over that limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDurationFails,
    ::testing::Values(
        BadDurationCase{"2H", "`2H` is not a duration like 30m, 24h or 7d"},
        BadDurationCase{"2 h", "`2 h` is not a duration like 30m, 24h or 7d"},
        BadDurationCase{"2hr", "`2hr` is not a duration like 30m, 24h or 7d"},
        BadDurationCase{"2", "`2` is not a duration like 30m, 24h or 7d"},
        BadDurationCase{"2w", "`2w` is not a duration like 30m, 24h or 7d"},
        BadDurationCase{" 3x ", "`3x` is not a duration like 30m, 24h or 7d"},
        BadDurationCase{"h", "`h` is not a duration like 30m, 24h or 7d: "
                             "cannot parse integer from empty string"},
        BadDurationCase{"", "`` is not a duration like 30m, 24h or 7d: "
                            "cannot parse integer from empty string"},
        BadDurationCase{"-5m", "`-5m` is not a duration like 30m, 24h or 7d: "
                               "cannot parse integer from empty string"},
        BadDurationCase{"123456789012345678901s",
                        "`123456789012345678901s` is not a duration like 30m, 24h or 7d: "
                        "number too large to fit in target type"},
        // fits in 64 bits, but not once multiplied, or too far back for a date
        BadDurationCase{"18446744073709551615d",
                        "`18446744073709551615d` is not a duration like 30m, 24h or 7d"},
        BadDurationCase{"719163d", "`719163d` is not a duration like 30m, 24h or 7d"}));

TEST(ParseDurationCause, OnlyACountProblemHasOne) {
  try {
    parse_duration("x");
    FAIL();
  } catch (const Error& error) {
    // The refusal and its cause: "x" has no digits.
    EXPECT_EQ(error.chain().size(), 2u);
  }
  try {
    parse_duration("2x");
    FAIL();
  } catch (const Error& error) {
    // Here the count 2 is read and only the unit is wrong, so the refusal stands alone.
    EXPECT_EQ(error.chain().size(), 1u);
  }
}

}  // namespace
}  // namespace morvanta
