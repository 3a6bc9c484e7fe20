/*
 * Checks both forms of seconds_text from one table: 0 and 75000 ms divide evenly and print bare,
 * while 1234 ms is 1.234 s and rounds to 1.23.
 */
#include "platform/duration_text.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(SecondsText, WholeSecondsBareOtherwiseThreeDigits) {
  using std::chrono::milliseconds;
  const struct {
    milliseconds duration;
    const char* text;
  } cases[] = {
      {milliseconds(75'000), "75"}, {milliseconds(350), "0.35"}, {milliseconds(200), "0.2"},
      {milliseconds(1'234), "1.23"}, {milliseconds(0), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_text(c.duration), c.text) << c.duration.count();
}

}  // namespace
}  // namespace morvanta
