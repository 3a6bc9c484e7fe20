// Whether the standard streams are terminals, a terminal opened again,
// writing to it without waiting, and its modes kept to be put back.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_descriptor.hpp"

namespace morvanta {

enum class StdStream : std::uint8_t { in, out, err };

// Whether the file descriptor is open on a terminal. A closed or invalid
// descriptor is no terminal.
bool is_terminal(int fd) noexcept;

// Whether standard input, output or error is a terminal.
bool is_terminal(StdStream stream) noexcept;

// A new open file description of the terminal `fd` is open on, for writing,
// that never waits (O_NONBLOCK) and is closed on exec; none when the system
// gives none. Its flags are its own: the description that `fd` shares with
// the shell, and with whoever else holds it, is left as it is. Opened
// through /proc/self/fd, or else by the terminal's name, and only when what
// opened is the same device.
std::optional<FileDescriptor> open_terminal_again(int fd) noexcept;

// Writes `bytes` to `fd`, a description that never waits (such as one from
// open_terminal_again), as far as it takes them now: what a terminal that
// takes no more output leaves is given up on, so that nobody is held up.
// Whether all went out. Async-signal-safe.
bool write_without_waiting(int fd, std::string_view bytes) noexcept;

// A terminal's modes as found, to be put back later (a program that had the
// terminal meanwhile may have left it raw). Putting back is async-signal-safe,
// for a crash path.
class FoundModes {
 public:
  // Saves the modes of the terminal `fd` is open on; false, keeping none,
  // when it is no terminal.
  bool save(int fd) noexcept;
  // Puts them back when they differ now. `when`: TCSANOW, or TCSADRAIN once
  // what was written has gone out. Never TCSAFLUSH: what the user has typed
  // ahead stays for whoever reads the terminal next.
  void put_back(int when = TCSANOW) const noexcept;

 private:
  int fd_ = -1;
  termios modes_{};
};

}  // namespace morvanta
