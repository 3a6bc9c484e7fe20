// The terminal as the live view uses it, through ncurses: raw mode on the
// alternate screen, a buffer shown by writing only what changed, the keys
// read as they come (by the screen itself: ncurses reads no input), and the
// terminal given back on every way out, crashes included.
//
// The screen is the one owner of the terminal while it is up. Keys come from
// a descriptor of its own, opened on the controlling terminal (`/dev/tty`),
// so that whatever is done to it (an event loop makes it non-blocking) is
// done to no description that the shell or a child shares; that also reads
// the keys when standard input is redirected. It saves the terminal's modes
// and the file status flags of standard input, output and error as it found
// them, and puts them back whenever it gives the terminal away: for a while
// (`suspend`, to the user's editor; `stop`, to the shell's job control) or
// for good (the destructor, or a crash). It installs no signal handler of
// the terminal library: whoever runs the screen waits for SIGWINCH, SIGTSTP,
// SIGCONT and the signals that end the process (SIGINT, SIGTERM, SIGHUP,
// SIGUSR1, ...; the crash path answers SIGQUIT and a crash's own) itself, and
// must have its handlers in place before the screen is made, so that the
// library leaves them alone.
//
// Not thread-safe: one thread owns the screen and makes every call.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "tui/buffer.hpp"
#include "tui/keys.hpp"

namespace morvanta::tui {

class Screen {
 public:
  // Takes over the terminal: draws on standard output, reads keys from the
  // controlling terminal. Throws Error, before anything is drawn, when it
  // cannot, with one text that names the terminal or says why there is
  // none to use: a terminal it does not know or that cannot place the cursor
  // ("the terminal `{}` cannot show the live view; use --plain"), TERM unset
  // or empty ("the terminal cannot show the live view: TERM is not set; use
  // --plain"), no controlling terminal ("the terminal cannot show the live
  // view: no controlling terminal to read keys from; use --plain").
  Screen();
  // Gives the terminal back as found: the terminal library's way out
  // (endwin), then the terminal's modes and the file status flags. When an
  // exception unwinds through it (memory that ran out, say), with nothing
  // that allocates: the modes, the flags and a fixed sequence, as the crash
  // path does. Never the library's teardown (delscreen), which crashes when
  // memory has run short: its screen and memory are left to the end of the
  // process, which follows the end of the view.
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The terminal's size now.
  Rect size() const;

  // Shows `buffer`, writing only the cells that differ from the last one
  // shown (all of them after a resize or a resume).
  void show(const Buffer& buffer);

  // The next key typed, without waiting, read from the key descriptor one
  // byte at a time: no byte past that key is taken, so that what follows
  // stays in the terminal for whoever gets it next (an editor started by
  // that key). Escape sequences that are no key are read whole and dropped
  // (see KeyDecoder). With no key to give: `again_at` when the decoder
  // waits for more (an escape character, a sequence split by a slow link, a
  // string or a paste); ask again then, or as soon as the descriptor is
  // readable.
  // `ended` once the terminal has hung up (no key will come). Throws Error
  // when the keys cannot be read.
  struct KeyRead {
    std::optional<KeyEvent> key;
    bool ended = false;
    std::optional<std::chrono::steady_clock::time_point> again_at;
  };
  // While the terminal is given away for a while (suspend), it reads
  // nothing.
  KeyRead next_key();

  // Follows a change of the terminal's size; the next show repaints all.
  void resized();

  // Gives the terminal back for a while (the user's editor), as it was
  // found, and takes it again; the next show repaints all. Meanwhile
  // SIGTSTP has its default action, so that a stop of the editor stops
  // this process too.
  void suspend();
  void resume();

  // Job control's stop (SIGTSTP): gives the terminal back, stops the
  // process as the signal would, and once continued takes the terminal
  // again; the next show repaints all. The caller's handler of SIGTSTP is
  // in place again when this returns.
  void stop();

  // After a continue (SIGCONT) that `stop` did not see (the process was
  // stopped from outside): sets the terminal's modes up again; the next
  // show repaints all.
  void continued();

  // From any thread, while the screen's own thread may be held up (in a
  // write to a terminal that takes no more output): puts the terminal's
  // modes and the file status flags back as found, and tries once, without
  // waiting, to leave the alternate screen. Nothing that can block. For an
  // end of the process that follows at once; the screen is of no use after.
  // When another thread is giving the terminal back already (the screen's
  // own as it goes, a crash's handler), waits for that one instead, for at
  // most a second, so that the end does not come in the middle of it; the
  // crash path and the terminate handler the screen installs wait the same
  // way.
  static void give_back_at_once() noexcept;

  // The descriptor to watch for keys: the screen's own, open on the
  // controlling terminal, close-on-exec. Its file status flags are the
  // screen's alone.
  int key_fd() const noexcept { return keys_fd_; }

 private:
  void close_terminal() noexcept;
  void let_go_while_unwinding() noexcept;

  // Exceptions on their way when the screen was made: one more when it
  // goes, and it goes by one.
  int exceptions_at_start_ = std::uncaught_exceptions();
  int keys_fd_ = -1;
  KeyDecoder decoder_;
  // Bytes the terminal holds that a read takes without waiting, as last
  // counted.
  int unread_ = 0;
  std::optional<Buffer> shown_;
  bool suspended_ = false;
  struct sigaction owner_stop_{};  // the owner's SIGTSTP, while suspended
};

}  // namespace morvanta::tui
