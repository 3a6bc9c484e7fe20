// The live view's reaction to the keyboard.
#pragma once

#include <cstdint>

namespace morvanta::tui {

class LiveView;

enum class KeyCode : std::uint8_t {
  character,  // `ch` holds it
  up,
  down,
  left,
  right,
  page_up,
  page_down,
  home,
  end,
  enter,
  esc,
  backspace,
  tab,
  other,  // function keys, Delete, Insert and the rest
};

enum class KeyKind : std::uint8_t { press, repeat, release };

struct KeyEvent {
  KeyCode code = KeyCode::other;
  char32_t ch = 0;
  bool ctrl = false;
  bool alt = false;
  KeyKind kind = KeyKind::press;

  static constexpr KeyEvent character(char32_t c, bool ctrl = false) noexcept {
    return KeyEvent{KeyCode::character, c, ctrl, false, KeyKind::press};
  }
  static constexpr KeyEvent named(KeyCode code) noexcept {
    return KeyEvent{code, 0, false, false, KeyKind::press};
  }
};

// Moves the selection, edits or applies the filter line, sets `quit` or
// records the action a key asks for in `pending`. Only presses count.
void handle_key(LiveView& view, const KeyEvent& key);

}  // namespace morvanta::tui
