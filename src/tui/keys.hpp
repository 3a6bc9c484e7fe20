// Key events, and the keys in the bytes a terminal sends.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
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
  // The same key with Alt held.
  constexpr KeyEvent with_alt() const noexcept {
    KeyEvent key = *this;
    key.alt = true;
    return key;
  }

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// An escape sequence that is a key: its bytes after the escape character.
struct KeySequence {
  std::string_view bytes;
  KeyCode code;
};

// Every escape sequence that is a key: the cursor keys, Home, End, Page Up
// and Page Down in their common spellings (CSI and SS3). Any of them after
// one more escape character is the same key with Alt.
inline constexpr std::array<KeySequence, 30> key_sequences{{
    {"[A", KeyCode::up},       {"[B", KeyCode::down},     {"[C", KeyCode::right},
    {"[D", KeyCode::left},     {"[H", KeyCode::home},     {"[F", KeyCode::end},
    {"[1A", KeyCode::up},      {"[1B", KeyCode::down},    {"[1C", KeyCode::right},
    {"[1D", KeyCode::left},    {"[1H", KeyCode::home},    {"[1F", KeyCode::end},
    {"OA", KeyCode::up},       {"OB", KeyCode::down},     {"OC", KeyCode::right},
    {"OD", KeyCode::left},     {"OH", KeyCode::home},     {"OF", KeyCode::end},
    {"O1A", KeyCode::up},      {"O1B", KeyCode::down},    {"O1C", KeyCode::right},
    {"O1D", KeyCode::left},    {"O1H", KeyCode::home},    {"O1F", KeyCode::end},
    {"[1~", KeyCode::home},    {"[7~", KeyCode::home},    {"[4~", KeyCode::end},
    {"[8~", KeyCode::end},     {"[5~", KeyCode::page_up}, {"[6~", KeyCode::page_down},
}};

// What a terminal in bracketed paste mode sends around pasted text.
inline constexpr std::string_view paste_start = "\x1b[200~";
inline constexpr std::string_view paste_end = "\x1b[201~";

// The keys in what a terminal sends, taken one byte at a time, so that its
// reader takes no byte past the key it wants (what follows may belong to
// someone else, an editor started by that key).
//
// - UTF-8 characters give character keys; control characters give Ctrl
//   with a letter, or Enter, Tab, Backspace and Esc; an ill-formed byte
//   gives nothing.
// - An escape character followed in time by a key is that key with Alt;
//   alone, or followed by another escape character alone, it is Esc.
// - Escape sequences are read whole. Those of `key_sequences` are keys; the
//   rest is dropped: other CSI and SS3 sequences with any parameters and
//   intermediates (modified and function keys, focus and SGR mouse
//   reports, replies), the X10 mouse report (`ESC [ M` and three bytes of
//   any value), and a bracketed paste (`paste_start` to `paste_end`; only
//   the end is looked for, nothing is kept).
// - The strings OSC, DCS, SOS, PM and APC (replies to queries of the
//   terminal) are dropped up to ST (`ESC \`) or BEL. CAN and SUB cancel one;
//   any other control character but BS, HT, LF, VT, FF and CR ends it and
//   is read as its key. A string's introducer (`ESC ]`, `ESC P`, `ESC X`,
//   `ESC ^`, `ESC _`) that nothing follows in time is Alt with that
//   character: a reply comes whole, so only a key ends there.
//
// What has begun waits for its rest until `deadline`, so that a sequence
// split by a slow link is still one key; the reader calls `give_up` when
// that time has passed with nothing new, and again while a deadline is due.
class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the next byte, which came at `at`; gives the key that it
  // completes, if any.
  std::optional<KeyEvent> push(unsigned char byte, Clock::time_point at);

  // When to give up what is held if nothing more comes, or none when
  // nothing is held.
  std::optional<Clock::time_point> deadline() const noexcept;

  // Nothing more came by the deadline (or the input ended): gives Esc for
  // an escape character alone, Alt with the character of a string's
  // introducer alone, nothing for the rest. What is left of a sequence
  // given up (the parameters and final byte of a CSI or SS3 sequence, the
  // bytes of an X10 mouse report) is still dropped if it comes by the new
  // deadline: it is no keys.
  std::optional<KeyEvent> give_up();

  // The wait after an escape character, and after an escape sequence or a
  // UTF-8 character that has begun but not ended, from the last byte. Over
  // ssh, or on a loaded machine, the bytes of one cursor key can arrive
  // tens of milliseconds apart. Terminal programs allow from 100 ms (vim's
  // `ttimeoutlen`) to 500 ms (tmux's `escape-time`) and 1 s (ncurses'
  // ESCDELAY); this takes 200 ms, twice what vim allows: a lone Esc (quit,
  // or close the filter) answers a little later, which costs less than a
  // cursor key read as Esc.
  static constexpr std::chrono::milliseconds escape_delay{200};
  // The patience of a string or a paste, counted from its start, plus
  // `byte_time` for each byte it has held (what a 9600-baud link takes to
  // bring it); it ends sooner once nothing has come for this long. So a
  // string cut short, or what a user types after Alt+Shift+P, holds the
  // keys after it for about this long, never for as long as the user types.
  // Also the time the rest of a sequence given up is dropped, counted from
  // its start.
  static constexpr std::chrono::milliseconds string_delay{1000};
  static constexpr std::chrono::milliseconds byte_time{1};

 private:
  enum class State : std::uint8_t {
    ground,
    utf8,           // within a UTF-8 character
    escape,         // after an escape character (two, with `alt_`)
    introducer,     // ESC ] P X ^ or _: a string, or Alt with the character
    csi,            // ESC [ ...
    x10,            // ESC [ M and its three bytes
    ss3,            // ESC O ...
    rest,           // the rest of a sequence given up
    string,         // OSC, DCS, SOS, PM or APC, up to ST or BEL
    string_escape,  // an escape character within a string
    paste,          // a bracketed paste, up to its end
  };

  std::optional<KeyEvent> in_ground(unsigned char byte, Clock::time_point at);
  std::optional<KeyEvent> in_escape(unsigned char byte, Clock::time_point at);
  std::optional<KeyEvent> in_sequence(unsigned char byte, Clock::time_point at);
  std::optional<KeyEvent> in_string(unsigned char byte, Clock::time_point at);
  void reset() noexcept;

  State state_ = State::ground;
  bool alt_ = false;  // what is read is Alt with a key
  // When what is held began, and when its last byte came.
  Clock::time_point start_{};
  Clock::time_point last_{};
  // A UTF-8 character: what is decoded so far, the continuation bytes
  // still to come, and the range the next one must be in.
  char32_t utf8_char_ = 0;
  int utf8_left_ = 0;
  unsigned char utf8_low_ = 0x80;
  unsigned char utf8_high_ = 0xBF;
  // A CSI or SS3 sequence: its introducer and parameter characters (only
  // the first few are kept; a longer sequence is no key), and whether it
  // has more.
  std::string sequence_;
  bool unusual_ = false;
  int x10_left_ = 0;  // also the bytes of an X10 report given up
  unsigned char introducer_ = 0;
  // A string or a paste: the bytes it has held (up to a bound), and how
  // much of `paste_end` has just been read.
  std::uint32_t held_ = 0;
  std::size_t paste_matched_ = 0;
};

// The keys in `bytes`, with nothing to follow them (what is held at the end
// is given up).
std::vector<KeyEvent> decode_keys(std::string_view bytes);

}  // namespace morvanta::tui
