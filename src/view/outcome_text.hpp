// What one forward to a local target came to, as the plain lines of
// `listen` and the live view show it.
#pragma once

#include <chrono>
#include <cstdint>

#include "listen/forward.hpp"
#include "platform/styled_text.hpp"

namespace morvanta::view {

// Whole milliseconds, the rest dropped.
std::int64_t elapsed_ms(std::chrono::nanoseconds elapsed) noexcept;

// An answer: the status in its status style, two blanks and "{} ms" dimmed
// ("200  12 ms"). A failure: "failed" in red, two blanks and the error made
// safe for the terminal.
StyledText target_outcome_text(const listen::TargetOutcome& outcome);

}  // namespace morvanta::view
