// Durations as the program's messages say them.
#pragma once

#include <chrono>
#include <string>

namespace morvanta {

// Seconds for "... for {} s" texts: whole seconds as an integer ("75"),
// anything else with up to three significant digits ("0.35").
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace morvanta
