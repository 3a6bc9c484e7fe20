/*
 * Checks the three time formatters against fixed text in chosen time zones. Each test sets TZ
 * first, then parses or builds an instant, formats it and compares the whole string, so the
 * machine's own zone has no say in the result. The two tables feed the parameterized tests, and
 * the instant too large for the calendar and the time of day have tests of their own.
 */
#include "view/time_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "testutil/scoped_env.hpp"

namespace morvanta::view {
namespace {

struct TimeCase {
  const char* name;
  // A POSIX TZ string, whose offset is added to local time to get UTC: "CET-1" is one hour ahead
  // of UTC and "EST5" five hours behind.
  const char* tz;
  const char* utc;
  const char* expected;
};

class FormatTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatTime, LocalTimeOfTheZone) {
  const TimeCase& c = GetParam();
  test::ScopedEnv tz("TZ", c.tz);
  EXPECT_EQ(format_time(json::Timestamp::parse(c.utc)), c.expected);
}

// The last argument names each case in the test output; gtest needs these names unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTime,
    ::testing::Values(
        TimeCase{"Utc", "UTC0", "2024-01-31T23:30:00Z", "2024-01-31 23:30:00"},
        TimeCase{"OneHourAheadCrossesTheMonth", "CET-1", "2024-01-31T23:30:00Z",
                 "2024-02-01 00:30:00"},
        TimeCase{"BehindUtcAndFractionDropped", "EST5", "2024-03-01T02:04:05.999Z",
                 "2024-02-29 21:04:05"},
        TimeCase{"OffsetInTheText", "UTC0", "2024-06-01T12:00:00+02:00", "2024-06-01 10:00:00"},
        TimeCase{"DaylightSaving", "CET-1CEST,M3.5.0,M10.5.0/3", "2024-07-01T12:00:00Z",
                 "2024-07-01 14:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTimeBeyondTheCalendar, FallsBackToUtcText) {
  test::ScopedEnv tz("TZ", "UTC0");
  const auto far = json::Timestamp::from_unix(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(format_time(far), far.to_rfc3339());
}

struct RowTimeCase {
  const char* name;
  const char* tz;
  const char* utc;
  // Passed in rather than read from the clock, so the rows give the same result on any day.
  const char* now;
  const char* expected;
};

class FormatRowTime : public ::testing::TestWithParam<RowTimeCase> {};

TEST_P(FormatRowTime, TodayAsTimeOtherDaysWithTheDate) {
  const RowTimeCase& c = GetParam();
  test::ScopedEnv tz("TZ", c.tz);
  EXPECT_EQ(format_row_time(json::Timestamp::parse(c.utc), json::Timestamp::parse(c.now)),
            c.expected);
}

// Both instants are turned into local dates before they are compared. With EST5, 03:00Z is 22:00
// on Apr 30 while `now`, 12:00Z, is 07:00 on May 1, so the date is shown. The year counts too: the
// same month and day a year earlier is not today.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRowTime,
    ::testing::Values(
        RowTimeCase{"Today", "UTC0", "2024-05-01T08:09:10Z", "2024-05-01T23:00:00Z", "08:09:10"},
        RowTimeCase{"Yesterday", "UTC0", "2024-04-30T23:59:00Z", "2024-05-01T00:01:00Z",
                    "Apr 30 23:59"},
        RowTimeCase{"SameDayInUtcButNotHere", "EST5", "2024-05-01T03:00:00Z",
                    "2024-05-01T12:00:00Z", "Apr 30 22:00"},
        RowTimeCase{"SameDayHereButNotInUtc", "CET-1", "2024-01-31T23:30:00Z",
                    "2024-02-01T08:00:00Z", "00:30:00"},
        RowTimeCase{"AYearAgo", "UTC0", "2023-05-01T08:09:10Z", "2024-05-01T08:09:10Z",
                    "May 01 08:09"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTimeOfDay, LocalClock) {
  test::ScopedEnv tz("TZ", "CET-1");
  // The fraction is cut, not rounded: 05.9 seconds shows as 05.
  EXPECT_EQ(format_time_of_day(json::Timestamp::parse("2024-01-31T23:30:05.9Z")), "00:30:05");
}

}  // namespace
}  // namespace morvanta::view
