/*
 * Tests the milliseconds and the line built from them, for answers and for failures. The helpers
 * below build outcomes with a fixed address, which does not appear in the text.
 */
#include "view/outcome_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvanta::view {
namespace {

using namespace std::chrono_literals;

listen::TargetOutcome answered(std::uint16_t status, std::chrono::nanoseconds elapsed) {
  return listen::TargetOutcome{Url::parse("http://localhost:3000/"),
                               listen::AnsweredOutcome{status, elapsed}};
}

listen::TargetOutcome failed(std::string error) {
  return listen::TargetOutcome{Url::parse("http://localhost:3000/"), std::move(error)};
}

TEST(ElapsedMs, WholeMillisecondsRestDropped) {
  EXPECT_EQ(elapsed_ms(0ns), 0);
  // One nanosecond short of a millisecond still counts as 0.
  EXPECT_EQ(elapsed_ms(999'999ns), 0);
  EXPECT_EQ(elapsed_ms(12'999'999ns), 12);
  EXPECT_EQ(elapsed_ms(2s + 5ms), 2005);
}

TEST(TargetOutcomeText, AnswerIsTheStatusAndTheTime) {
  StyledText want("200", styles::green);
  want.append("  ").append("12 ms", styles::dim);
  EXPECT_EQ(target_outcome_text(answered(200, 12'500'000ns)), want);
  // A full second stays in milliseconds.
  EXPECT_EQ(target_outcome_text(answered(503, 1s)).plain(), "503  1000 ms");
  // The first run is the status, so its style shows the colour chosen for it: red for 503, none
  // for 301.
  EXPECT_EQ(target_outcome_text(answered(503, 1s)).runs()[0].style, styles::red);
  EXPECT_EQ(target_outcome_text(answered(301, 1ms)).runs()[0].style, styles::plain);
}

TEST(TargetOutcomeText, FailureIsFailedAndTheSafeReason) {
  StyledText want("failed", styles::red);
  // Only the ESC byte is replaced, by the three bytes of U+FFFD; the "[31m" after it stays as
  // ordinary text.
  want.append("  connection refused\xEF\xBF\xBD[31m");
  EXPECT_EQ(target_outcome_text(failed("connection refused\x1b[31m")), want);
}

}  // namespace
}  // namespace morvanta::view
