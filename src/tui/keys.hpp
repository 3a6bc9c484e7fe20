// Key events, and the keys in the bytes a terminal sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The keys in what a terminal sends, taken one byte at a time, so that its
// reader takes no byte past the key it wants (what follows may belong to
// someone else, an editor started by that key).
//
// UTF-8 characters give character keys; control characters give Ctrl with
// a letter, or Enter, Tab, Backspace and Esc; an ill-formed byte gives
// nothing. Every escape sequence is read whole, and only these give a key:
// the cursor keys, Home, End, Page Up and Page Down in their common
// spellings (CSI and SS3). The rest is dropped whole: other CSI sequences
// with any parameters and intermediates (modified keys such as
// `ESC [ 1 ; 5 A`, function keys, focus reports, SGR mouse reports), the X10
// mouse report (`ESC [ M` and exactly three bytes of any value), other SS3
// sequences, the strings OSC, DCS, SOS, PM and APC up to ST (`ESC \`) or BEL
// (replies to queries of the terminal), and Alt with a key (an escape
// character followed by any other key).
//
// An escape character alone is Esc, but only once nothing has followed it
// for a while: a sequence split by a slow link is still one key. The
// reader asks `patience` how long to wait for the next byte, and calls
// `give_up` when that time has passed with nothing new.
class KeyDecoder {
 public:
  // Takes the next byte; gives the key that it completes, if any.
  std::optional<KeyEvent> push(unsigned char byte);

  // How long to wait for the next byte of what is held (measured from the
  // last byte), or none when nothing is held.
  std::optional<std::chrono::milliseconds> patience() const noexcept;

  // Nothing more came in time (or the input ended): gives Esc for an
  // escape character alone; drops a sequence or character cut short.
  // Holds nothing afterwards.
  std::optional<KeyEvent> give_up();

  // The wait after an escape character, and after an escape sequence or a
  // UTF-8 character that has begun but not ended. Over ssh, or on a loaded
  // machine, the bytes of one cursor key can arrive tens of milliseconds
  // apart. Terminal programs allow from 100 ms (vim's `ttimeoutlen`) to
  // 500 ms (tmux's `escape-time`) and 1 s (ncurses' ESCDELAY); this takes
  // 200 ms, twice what vim allows: a lone Esc (quit, or close the filter)
  // answers a little later, which costs less than a cursor key read as Esc.
  static constexpr std::chrono::milliseconds escape_delay{200};
  // The wait within a string (an OSC reply, say), which a terminal may send
  // in pieces and can be long: a string cut short is dropped once nothing
  // has come for this long, so that the keys after it count again.
  static constexpr std::chrono::milliseconds string_delay{1000};

 private:
  enum class State : std::uint8_t {
    ground,
    utf8,           // within a UTF-8 character
    escape,         // after an escape character
    csi,            // ESC [ ...
    x10,            // ESC [ M and its three bytes
    ss3,            // ESC O ...
    string,         // OSC, DCS, SOS, PM or APC, up to ST or BEL
    string_escape,  // an escape character within a string
  };

  std::optional<KeyEvent> in_ground(unsigned char byte);
  std::optional<KeyEvent> in_escape(unsigned char byte);
  std::optional<KeyEvent> in_sequence(unsigned char byte);
  void reset() noexcept;

  State state_ = State::ground;
  bool alt_ = false;  // what is read is Alt with a key, dropped when done
  // A UTF-8 character: what is decoded so far, the continuation bytes
  // still to come, and the range the next one must be in.
  char32_t utf8_char_ = 0;
  int utf8_left_ = 0;
  unsigned char utf8_low_ = 0x80;
  unsigned char utf8_high_ = 0xBF;
  // A CSI or SS3 sequence: its parameter characters (only the first few
  // are kept; a longer sequence is no key), and whether it has more.
  std::string params_;
  bool unusual_ = false;
  int x10_left_ = 0;
};

// The keys in `bytes`, with nothing to follow them (what is held at the end
// is given up).
std::vector<KeyEvent> decode_keys(std::string_view bytes);

}  // namespace morvanta::tui
