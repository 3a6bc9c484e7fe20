// RFC 3339 timestamps: the forms read, the parser's messages, and the UTC
// text written.
#include "json/timestamp.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace morvanta::json {
namespace {

// One row of the table: a text to read and the single string expected from it, whether it parses
// or fails.
struct ReadCase {
  std::string text;
  std::string written;  // or the message
};

class TimestampReads : public ::testing::TestWithParam<ReadCase> {};

// Success and failure share one comparison, since no message could pass for a timestamp. The
// message is copied into a std::string so that contents are compared and not pointers, and the
// input is printed on a mismatch to identify the row.
TEST_P(TimestampReads, WrittenInUtc) {
  Timestamp t;
  const char* message = Timestamp::try_parse(GetParam().text, t);
  EXPECT_EQ(message ? std::string(message) : t.to_rfc3339(), GetParam().written)
      << GetParam().text;
}

// The rows run from accepted forms through year boundaries to the failures, grouped by message.
// Several pin down which message wins: "+02:60" is out of range while "+ab:00" is invalid, and a
// second ":00" after a full offset is trailing input. Others cross a calendar edge through the
// offset alone, as when 23:30 at -01:00 on the last day of 9999 becomes 00:30 in year +10000.
INSTANTIATE_TEST_SUITE_P(
    Timestamp, TimestampReads,
    ::testing::Values(
        ReadCase{"2024-03-01T12:00:00+02:00", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01 10:00:00Z", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01t10:00:00z", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01T10:00:00 UTC", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01T10:00:00uTc", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01T10:00:00 Z", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01T10:00:00Z \t", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01T01:30:00-02:30", "2024-03-01T04:00:00Z"},
        ReadCase{"2024-03-01T10:00:00+0200", "2024-03-01T08:00:00Z"},
        ReadCase{"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
        ReadCase{"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        ReadCase{"2024-03-01T10:00:00.5Z", "2024-03-01T10:00:00.500Z"},
        ReadCase{"2024-03-01T10:00:00.120Z", "2024-03-01T10:00:00.120Z"},
        ReadCase{"2024-03-01T10:00:00.000001Z", "2024-03-01T10:00:00.000001Z"},
        ReadCase{"2024-03-01T10:00:00.000000001Z", "2024-03-01T10:00:00.000000001Z"},
        ReadCase{"2024-03-01T10:00:00.000Z", "2024-03-01T10:00:00Z"},
        ReadCase{"2024-03-01T10:00:00.1234567891234Z", "2024-03-01T10:00:00.123456789Z"},
        ReadCase{"2024-03-01T23:59:60Z", "2024-03-02T00:00:00Z"},
        ReadCase{"0000-01-01T00:00:00+01:00", "-0001-12-31T23:00:00Z"},
        ReadCase{"9999-12-31T23:30:00-01:00", "+10000-01-01T00:30:00Z"},
        ReadCase{"+10000-01-01T00:30:00Z", "+10000-01-01T00:30:00Z"},
        ReadCase{"-0001-12-31T23:00:00Z", "-0001-12-31T23:00:00Z"},
        ReadCase{"+123-01-01T00:00:00Z", "input contains invalid characters"},
        ReadCase{"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z"},
        ReadCase{"2024-03-01", "premature end of input"},
        ReadCase{"2024-03", "premature end of input"},
        ReadCase{"2024-03-01T10:00:00", "premature end of input"},
        ReadCase{"2024-03-01T10:00:00+02", "premature end of input"},
        ReadCase{"2024-03-01T10:00:00.", "premature end of input"},
        ReadCase{"", "premature end of input"},
        ReadCase{"2024-03-01X10:00:00Z", "input contains invalid characters"},
        ReadCase{"2024-3-01T10:00:00Z", "input contains invalid characters"},
        ReadCase{"2024-03-01T10:00:00.Z", "input contains invalid characters"},
        ReadCase{"2024-03-01T10:00:00Q", "input contains invalid characters"},
        ReadCase{"2024-03-01T10:00:00+ab:00", "input contains invalid characters"},
        ReadCase{"x2024-03-01T10:00:00Z", "input contains invalid characters"},
        ReadCase{"2024-03-01T10:00:00Z x", "trailing input"},
        ReadCase{"2024-03-01T10:00:00+02:00:00", "trailing input"},
        ReadCase{"2024-03-01T10:00:00+24:00", "input is out of range"},
        ReadCase{"2024-03-01T10:00:00+02:60", "input is out of range"},
        ReadCase{"2024-13-01T10:00:00Z", "input is out of range"},
        ReadCase{"2024-00-01T10:00:00Z", "input is out of range"},
        ReadCase{"2024-02-30T10:00:00Z", "input is out of range"},
        ReadCase{"2023-02-29T10:00:00Z", "input is out of range"},
        ReadCase{"2024-03-01T24:00:00Z", "input is out of range"},
        ReadCase{"2024-03-01T10:60:00Z", "input is out of range"},
        ReadCase{"2024-03-01T10:00:61Z", "input is out of range"}));

TEST(Timestamp, WrittenFractions) {
  // 1709287200 is 19783 days of 86400 seconds plus 36000, hence 10:00:00 on 2024-03-01. Only the
  // nanoseconds vary, so each expectation shows the choice of fraction width.
  auto at = [](std::int64_t nanos) { return Timestamp::from_unix(1709287200, nanos).to_rfc3339(); };
  EXPECT_EQ(at(0), "2024-03-01T10:00:00Z");
  EXPECT_EQ(at(500'000'000), "2024-03-01T10:00:00.500Z");
  EXPECT_EQ(at(1'000), "2024-03-01T10:00:00.000001Z");
  EXPECT_EQ(at(1), "2024-03-01T10:00:00.000000001Z");
  EXPECT_EQ(at(120'000'000), "2024-03-01T10:00:00.120Z");
  // A negative count borrows a second: -1 is held as 999'999'999 of the second before.
  EXPECT_EQ(at(-1), "2024-03-01T09:59:59.999999999Z");
}

// Covers what the table cannot: the accessors, the trip through the system clock, ordering and the
// throwing parser.
TEST(Timestamp, ClockAndOrder) {
  auto t = Timestamp::parse("2024-03-01T10:00:00.25Z");
  EXPECT_EQ(t.unix_seconds(), 1709287200);
  EXPECT_EQ(t.subsec_nanos(), 250'000'000u);
  // A quarter of a second is a whole number of ticks on clocks counting micro- or nanoseconds, so
  // nothing is lost on the way out and back.
  EXPECT_EQ(Timestamp::from_sys(t.to_sys()), t);
  // The seconds are equal here, so the order is decided by the nanoseconds, which are compared
  // second.
  EXPECT_LT(Timestamp::parse("2024-03-01T10:00:00Z"), t);
  EXPECT_THROW(Timestamp::parse("2024-03-01"), Error);
  auto far = Timestamp::parse("9999-12-31T23:59:59Z");
  // Year 9999 is about 253 billion seconds after 1970. A 64-bit nanosecond count ends near 9.2
  // billion, in 2262, so with such a clock the result is clamped.
  EXPECT_EQ(far.to_sys(), std::chrono::system_clock::time_point::max());
}

}  // namespace
}  // namespace morvanta::json
