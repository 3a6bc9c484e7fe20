// Writing the program's results to standard output.
#pragma once

#include <string_view>

namespace morvanta {

// Writes `text` whole to standard output and flushes it, or fails with an I/O
// error "writing to standard output", so that a closed pipe or a full disk
// shows as an error instead of a silent success.
void print(std::string_view text);

// The same for standard error: notices that are not the command's results.
// Fails with "writing to standard error".
void print_to_stderr(std::string_view text);

}  // namespace morvanta
