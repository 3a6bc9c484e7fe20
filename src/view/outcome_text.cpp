/*
 * Writes the result of one forward as a styled line: the answer's status and time, or the word
 * "failed" and the reason.
 */
#include "view/outcome_text.hpp"

#include <fmt/format.h>

#include <string>
#include <variant>

#include "platform/style.hpp"
#include "view/event_text.hpp"

namespace morvanta::view {

std::int64_t elapsed_ms(std::chrono::nanoseconds elapsed) noexcept {
  // The cast truncates: 12,999,999 ns gives 12.
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

StyledText target_outcome_text(const listen::TargetOutcome& outcome) {
  // get_if gives null when the result is not an answer.
  if (const auto* answered = std::get_if<listen::AnsweredOutcome>(&outcome.result)) {
    StyledText text = styled_status(std::to_string(answered->status));
    text.append("  ").append(fmt::format("{} ms", elapsed_ms(answered->elapsed)), styles::dim);
    return text;
  }
  StyledText text = styled_status("failed");
  // Any result but an answer must be the error string here; std::get throws otherwise.
  text.append("  ").append(terminal_safe(std::get<std::string>(outcome.result)));
  return text;
}

}  // namespace morvanta::view
