// Whether the standard streams are terminals, a terminal opened again,
// writing to it without waiting, its reporting modes turned off, and its
// modes and the flags of the descriptors on it kept to be put back.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <span>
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

// The terminal's modes that report input as escape sequences: mouse reports
// (1000, 1002, 1003, 1006, 1015), focus reports (1004), bracketed paste
// (2004). A full-screen program (the user's editor) may turn them on and,
// ended by a signal, leave them on: the shell then gets a report as typed
// text for every scroll. The sequence that turns them all off.
inline constexpr std::string_view reporting_modes_off =
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l\x1b[?1004l\x1b[?2004l";

// Turns those modes off on the terminal `fd` is open on, in one write that
// never waits (`fd` as write_without_waiting takes it). Whether it all went
// out. Async-signal-safe.
bool turn_off_reporting_modes(int fd) noexcept;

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

// A terminal as found, to be put back once whoever had it meanwhile (a
// full-screen view, the user's editor) lets it go: its modes, and the file
// status flags of the descriptors open on it. Standard input, output and
// error share one open file description with the shell: a flag set on one
// of them (O_NONBLOCK, which an event loop sets) is set for the shell too.
// Putting back is async-signal-safe, for a crash path.
class FoundTerminal {
 public:
  // Saves the modes of the terminal `modes_fd` is open on (none when it is
  // no terminal) and the file status flags of `fds`, as FoundFileFlags
  // saves them (up to its capacity; one not open is left out). What was
  // saved before is forgotten.
  void save(int modes_fd, std::span<const int> fds) noexcept;
  // Puts the modes back when they differ now (`when` as FoundModes::put_back
  // takes it), then the flags.
  void put_back(int when = TCSANOW) const noexcept;

 private:
  FoundModes modes_;
  FoundFileFlags flags_;
};

}  // namespace morvanta
