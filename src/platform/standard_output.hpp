// Writing the program's results to standard output.
#pragma once

#include <string_view>

namespace morvanta {

class Error;

// The context of a failed write to standard output, and to standard error.
inline constexpr std::string_view writing_standard_output = "writing to standard output";
inline constexpr std::string_view writing_standard_error = "writing to standard error";

// Writes `text` whole to standard output and flushes it, or fails with an I/O
// error "writing to standard output", so that a closed pipe or a full disk
// shows as an error instead of a silent success.
void print(std::string_view text);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// none of them is taken by the next file the program opens (the runtime's
// eventfd, a socket) and output meant for standard output or error never
// goes into it. Call first thing in main.
void open_closed_standard_descriptors() noexcept;

// The same for standard error: notices that are not the command's results.
// Fails with "writing to standard error".
void print_to_stderr(std::string_view text);

// True when `error` is a write to standard output that failed because
// nothing reads it any more: a closed pipe, as in `morvanta events list |
// head -1`. That is the reader's choice, not a failure of ours.
bool is_output_reader_gone(const Error& error) noexcept;

}  // namespace morvanta
