/*
 * Formats a millisecond count as seconds text, with the remainder by 1000 choosing integer or
 * floating-point form.
 */
#include "platform/duration_text.hpp"

#include <fmt/format.h>

namespace morvanta {

std::string seconds_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000);
  return fmt::format("{:.3g}", static_cast<double>(duration.count()) / 1000.0);
}

}  // namespace morvanta
