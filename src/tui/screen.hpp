// The terminal as the live view uses it, through ncurses: raw mode on the
// alternate screen, a buffer shown by writing only what changed, the keys
// read as they come, and the terminal given back on every way out, crashes
// included.
//
// Not thread-safe: one thread owns the screen and makes every call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/keys.hpp"

namespace morvanta::tui {

class Screen {
 public:
  // Takes over the terminal on standard input and output. Throws Error
  // when it cannot ("could not set up the terminal").
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The terminal's size now.
  Rect size() const;

  // Shows `buffer`, writing only the cells that differ from the last one
  // shown (all of them after a resize or a resume).
  void show(const Buffer& buffer);

  // The keys typed so far, without waiting; `ended` once the terminal has
  // hung up (no key will come). Throws Error when it cannot be read.
  struct Keys {
    std::vector<KeyEvent> keys;
    bool ended = false;
  };
  Keys read_keys();

  // Follows a change of the terminal's size; the next show repaints all.
  void resized();

  // Gives the terminal back for a while (the user's editor), and takes it
  // again; the next show repaints all.
  void suspend();
  void resume();

  // The descriptor to watch for keys.
  static constexpr int input_fd = 0;

 private:
  std::optional<Buffer> shown_;
  bool suspended_ = false;
};

}  // namespace morvanta::tui
