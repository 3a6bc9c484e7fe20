// Whether the standard streams are terminals.
#pragma once

#include <cstdint>

namespace morvanta {

enum class StdStream : std::uint8_t { in, out, err };

// Whether the file descriptor is open on a terminal. A closed or invalid
// descriptor is no terminal.
bool is_terminal(int fd) noexcept;

// Whether standard input, output or error is a terminal.
bool is_terminal(StdStream stream) noexcept;

}  // namespace morvanta
