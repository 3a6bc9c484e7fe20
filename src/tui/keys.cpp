#include "tui/keys.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "platform/utf8.hpp"

namespace morvanta::tui {
namespace {

constexpr unsigned char escape = 0x1B;
constexpr unsigned char bell = 0x07;
constexpr unsigned char cancel = 0x18;      // CAN
constexpr unsigned char substitute = 0x1A;  // SUB

// The most bytes a sequence that is a key has after its escape character.
constexpr std::size_t kept_sequence = 8;

KeyEvent key_of_character(char32_t c) {
  switch (c) {
    case escape: return KeyEvent::named(KeyCode::esc);
    case '\r':
    case '\n': return KeyEvent::named(KeyCode::enter);
    case 0x7F:
    case 0x08: return KeyEvent::named(KeyCode::backspace);
    case '\t': return KeyEvent::named(KeyCode::tab);
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) return KeyEvent::character(U'a' + (c - 1), true);
  if (c < 0x20 || (c >= 0x80 && c < 0xA0)) return KeyEvent::named(KeyCode::other);
  return KeyEvent::character(c);
}

KeyEvent maybe_alt(KeyEvent key, bool alt) { return alt ? key.with_alt() : key; }

std::optional<KeyCode> known_sequence(std::string_view bytes) {
  for (const KeySequence& known : key_sequences) {
    if (known.bytes == bytes) return known.code;
  }
  return std::nullopt;
}

bool is_parameter(unsigned char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_string_introducer(unsigned char byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}
// The control characters a string may hold: BS, HT, LF, VT, FF and CR.
bool is_held_control(unsigned char byte) { return byte >= 0x08 && byte <= 0x0D; }

}  // namespace

void KeyDecoder::reset() noexcept {
  state_ = State::ground;
  alt_ = false;
  utf8_left_ = 0;
  sequence_.clear();
  unusual_ = false;
  x10_left_ = 0;
  introducer_ = 0;
  held_ = 0;
  paste_matched_ = 0;
}

std::optional<KeyEvent> KeyDecoder::push(unsigned char byte, Clock::time_point at) {
  switch (state_) {
    case State::rest:
    case State::string:
    case State::string_escape:
    case State::paste:
      // Their patience counts from their start: a byte that comes too late
      // is no part of them.
      if (at >= *deadline()) reset();
      break;
    default: break;
  }
  last_ = at;
  switch (state_) {
    case State::ground: return in_ground(byte, at);
    case State::escape: return in_escape(byte, at);
    case State::introducer:
      // A byte in time after the introducer: a string, from its escape
      // character (a reply; or what a quick hand typed after Alt with the
      // character, which the string's patience bounds).
      state_ = State::string;
      return in_string(byte, at);
    case State::utf8: {
      if (byte < utf8_low_ || byte > utf8_high_) {
        // Cut short: the character is dropped, and the byte starts afresh.
        reset();
        return in_ground(byte, at);
      }
      utf8_char_ = (utf8_char_ << 6) | (byte & 0x3F);
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      if (--utf8_left_ > 0) return std::nullopt;
      const KeyEvent key = maybe_alt(key_of_character(utf8_char_), alt_);
      reset();
      return key;
    }
    case State::csi:
    case State::ss3:
    case State::x10: return in_sequence(byte, at);
    case State::rest:
      if (x10_left_ > 0) {
        if (--x10_left_ == 0) reset();
        return std::nullopt;
      }
      if (is_parameter(byte) || is_intermediate(byte)) return std::nullopt;
      if (is_final(byte)) {
        reset();
        return std::nullopt;
      }
      reset();
      return in_ground(byte, at);
    case State::string:
    case State::string_escape: return in_string(byte, at);
    case State::paste:
      if (held_ < std::numeric_limits<std::uint32_t>::max()) ++held_;
      if (static_cast<char>(byte) == paste_end[paste_matched_]) {
        if (++paste_matched_ == paste_end.size()) reset();
      } else {
        paste_matched_ = byte == escape ? 1 : 0;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<KeyEvent> KeyDecoder::in_ground(unsigned char byte, Clock::time_point at) {
  if (byte == escape) {
    state_ = State::escape;
    start_ = at;
    return std::nullopt;
  }
  if (byte < 0x80) return key_of_character(byte);
  const Utf8Lead lead = utf8_lead(byte);
  if (lead.trail == 0) return std::nullopt;  // ill-formed: no key
  utf8_left_ = static_cast<int>(lead.trail);
  utf8_char_ = lead.bits;
  utf8_low_ = lead.lo;
  utf8_high_ = lead.hi;
  state_ = State::utf8;
  return std::nullopt;
}

std::optional<KeyEvent> KeyDecoder::in_escape(unsigned char byte, Clock::time_point at) {
  if (byte == '[' || byte == 'O') {
    state_ = byte == '[' ? State::csi : State::ss3;
    sequence_ += static_cast<char>(byte);
    return std::nullopt;
  }
  if (is_string_introducer(byte)) {
    state_ = State::introducer;
    introducer_ = byte;
    return std::nullopt;
  }
  if (byte == escape) {
    if (!alt_) {
      // Alt with what follows: a key, or Esc once nothing has.
      alt_ = true;
      return std::nullopt;
    }
    // A third one: the two before it are Esc, and it begins afresh.
    reset();
    state_ = State::escape;
    start_ = at;
    return KeyEvent::named(KeyCode::esc);
  }
  if (byte < 0x80) {
    const KeyEvent key = key_of_character(byte).with_alt();
    reset();
    return key;
  }
  // Alt with a character beyond ASCII, read whole; an ill-formed byte is
  // no key.
  reset();
  in_ground(byte, at);
  if (state_ == State::utf8) alt_ = true;
  return std::nullopt;
}

std::optional<KeyEvent> KeyDecoder::in_sequence(unsigned char byte, Clock::time_point at) {
  if (state_ == State::x10) {
    if (--x10_left_ == 0) reset();
    return std::nullopt;
  }
  if (is_parameter(byte)) {
    if (sequence_.size() < kept_sequence) {
      sequence_ += static_cast<char>(byte);
    } else {
      unusual_ = true;
    }
    return std::nullopt;
  }
  if (is_intermediate(byte)) {
    unusual_ = true;
    return std::nullopt;
  }
  if (is_final(byte)) {
    if (state_ == State::csi && byte == 'M' && sequence_ == "[" && !unusual_) {
      // An X10 mouse report: three bytes of any value follow.
      state_ = State::x10;
      x10_left_ = 3;
      return std::nullopt;
    }
    sequence_ += static_cast<char>(byte);
    if (!unusual_ && sequence_ == paste_start.substr(1)) {
      reset();
      state_ = State::paste;
      start_ = at;
      return std::nullopt;
    }
    std::optional<KeyEvent> key;
    if (!unusual_) {
      if (const std::optional<KeyCode> code = known_sequence(sequence_)) {
        key = maybe_alt(KeyEvent::named(*code), alt_);
      }
    }
    reset();
    return key;
  }
  // No byte of a sequence: what was read is dropped, and the byte with it,
  // unless it begins a sequence of its own.
  reset();
  if (byte == escape) {
    state_ = State::escape;
    start_ = at;
  }
  return std::nullopt;
}

std::optional<KeyEvent> KeyDecoder::in_string(unsigned char byte, Clock::time_point at) {
  if (state_ == State::string_escape) {
    // ST ends the string; any other byte ends it at the escape character,
    // which begins a sequence of its own.
    reset();
    if (byte == '\\') return std::nullopt;
    state_ = State::escape;
    start_ = at;
    return in_escape(byte, at);
  }
  if (byte == bell || byte == cancel || byte == substitute) {
    reset();
    return std::nullopt;
  }
  if (byte == escape) {
    state_ = State::string_escape;
    return std::nullopt;
  }
  if (byte < 0x20 && !is_held_control(byte)) {
    // No string holds it: the string ends, and the key counts.
    reset();
    return in_ground(byte, at);
  }
  if (held_ < std::numeric_limits<std::uint32_t>::max()) ++held_;
  return std::nullopt;
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::deadline() const noexcept {
  switch (state_) {
    case State::ground: return std::nullopt;
    case State::rest: return start_ + string_delay;
    case State::string:
    case State::string_escape:
    case State::paste:
      return std::min(last_ + string_delay, start_ + string_delay + byte_time * held_);
    default: return last_ + escape_delay;
  }
}

std::optional<KeyEvent> KeyDecoder::give_up() {
  std::optional<KeyEvent> key;
  switch (state_) {
    case State::escape: key = KeyEvent::named(KeyCode::esc); break;
    case State::introducer: key = KeyEvent::character(introducer_).with_alt(); break;
    case State::csi:
    case State::ss3:
    case State::x10: {
      // The rest is dropped when it comes, through its final byte.
      const int x10_left = state_ == State::x10 ? x10_left_ : 0;
      const Clock::time_point start = start_;
      reset();
      state_ = State::rest;
      start_ = start;
      x10_left_ = x10_left;
      return std::nullopt;
    }
    default: break;
  }
  reset();
  return key;
}

std::vector<KeyEvent> decode_keys(std::string_view bytes) {
  const KeyDecoder::Clock::time_point at{};
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  for (const char byte : bytes) {
    if (std::optional<KeyEvent> key = decoder.push(static_cast<unsigned char>(byte), at)) {
      keys.push_back(*key);
    }
  }
  while (decoder.deadline()) {
    if (std::optional<KeyEvent> key = decoder.give_up()) keys.push_back(*key);
  }
  return keys;
}

}  // namespace morvanta::tui
