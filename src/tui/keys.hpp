// Key events, and the keys in what a terminal sends.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace morvanta::tui {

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

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// One item of terminal input as read at once: a character, or a key that
// the terminal library has already recognised.
using KeyInput = std::variant<char32_t, KeyEvent>;

// The keys in input read at once. Only an escape character with nothing
// after it is Esc. An escape character followed by more is an escape
// sequence: the cursor keys, Home, End, Page Up and Page Down in their
// common spellings give those keys; Alt with a key and any sequence not
// known are dropped whole. Control characters give Ctrl with a letter, or
// Enter, Tab and Backspace.
std::vector<KeyEvent> decode_keys(const std::vector<KeyInput>& input);

}  // namespace morvanta::tui
