// The body of a stored event as the detail printout and the live view show
// it.
#pragma once

#include <string>
#include <vector>

#include "records/events.hpp"

namespace morvanta::view {

// The body's lines, each made safe for the terminal, without line ends: a
// text that is exactly one JSON value re-indented with two spaces and its
// members sorted by key, any other text cut at each line feed (a carriage
// return before it dropped, a final line feed giving no further line), and
// "({size} bytes, not text)" for a body without text.
std::vector<std::string> body_lines(const records::Event& event);

}  // namespace morvanta::view
