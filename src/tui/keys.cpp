#include "tui/keys.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "platform/utf8.hpp"

namespace morvanta::tui {
namespace {

constexpr unsigned char escape = 0x1B;
constexpr unsigned char bell = 0x07;

// The most parameter characters a sequence that is a key has.
constexpr std::size_t kept_params = 8;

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

// The key of a sequence's final character, with the parameters before it.
std::optional<KeyEvent> key_of_sequence(const std::string& params, unsigned char final) {
  if (params.empty() || params == "1") {
    switch (final) {
      case 'A': return KeyEvent::named(KeyCode::up);
      case 'B': return KeyEvent::named(KeyCode::down);
      case 'C': return KeyEvent::named(KeyCode::right);
      case 'D': return KeyEvent::named(KeyCode::left);
      case 'H': return KeyEvent::named(KeyCode::home);
      case 'F': return KeyEvent::named(KeyCode::end);
      default: break;
    }
  }
  if (final == '~') {
    if (params == "1" || params == "7") return KeyEvent::named(KeyCode::home);
    if (params == "4" || params == "8") return KeyEvent::named(KeyCode::end);
    if (params == "5") return KeyEvent::named(KeyCode::page_up);
    if (params == "6") return KeyEvent::named(KeyCode::page_down);
  }
  return std::nullopt;
}

bool is_parameter(unsigned char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

void KeyDecoder::reset() noexcept {
  state_ = State::ground;
  alt_ = false;
  utf8_left_ = 0;
  params_.clear();
  unusual_ = false;
  x10_left_ = 0;
}

std::optional<KeyEvent> KeyDecoder::push(unsigned char byte) {
  switch (state_) {
    case State::ground: return in_ground(byte);
    case State::escape: return in_escape(byte);
    case State::utf8: {
      if (byte < utf8_low_ || byte > utf8_high_) {
        // Cut short: the character is dropped, and the byte starts afresh.
        reset();
        return in_ground(byte);
      }
      utf8_char_ = (utf8_char_ << 6) | (byte & 0x3F);
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      if (--utf8_left_ > 0) return std::nullopt;
      const bool alt = alt_;
      const char32_t c = utf8_char_;
      reset();
      if (alt) return std::nullopt;
      return key_of_character(c);
    }
    case State::csi:
    case State::ss3:
    case State::x10: return in_sequence(byte);
    case State::string:
      if (byte == bell) {
        reset();
      } else if (byte == escape) {
        state_ = State::string_escape;
      }
      return std::nullopt;
    case State::string_escape:
      // ST ends the string; any other escape sequence ends it too, and is
      // read as itself.
      reset();
      if (byte == '\\') return std::nullopt;
      state_ = State::escape;
      return in_escape(byte);
  }
  return std::nullopt;
}

std::optional<KeyEvent> KeyDecoder::in_ground(unsigned char byte) {
  if (byte == escape) {
    state_ = State::escape;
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

std::optional<KeyEvent> KeyDecoder::in_escape(unsigned char byte) {
  switch (byte) {
    case '[': state_ = State::csi; return std::nullopt;
    case 'O': state_ = State::ss3; return std::nullopt;
    case ']':  // OSC
    case 'P':  // DCS
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
      state_ = State::string;
      return std::nullopt;
    case escape:
      // Alt with what follows: an escape sequence, or Esc alone.
      alt_ = true;
      return std::nullopt;
    default: break;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    // Alt with a character beyond ASCII: read it whole, then dropped.
    alt_ = true;
    state_ = State::ground;
    in_ground(byte);
    return std::nullopt;
  }
  // Alt with a key: dropped.
  reset();
  return std::nullopt;
}

std::optional<KeyEvent> KeyDecoder::in_sequence(unsigned char byte) {
  if (state_ == State::x10) {
    if (--x10_left_ == 0) reset();
    return std::nullopt;
  }
  if (is_parameter(byte)) {
    if (params_.size() < kept_params) {
      params_ += static_cast<char>(byte);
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
    if (state_ == State::csi && byte == 'M' && params_.empty() && !unusual_) {
      // An X10 mouse report: three bytes of any value follow.
      state_ = State::x10;
      x10_left_ = 3;
      return std::nullopt;
    }
    std::optional<KeyEvent> key;
    if (!alt_ && !unusual_ && (state_ == State::csi || byte != '~')) {
      key = key_of_sequence(params_, byte);
    }
    reset();
    return key;
  }
  // No byte of a sequence: what was read is dropped, and the byte with it,
  // unless it begins a sequence of its own.
  reset();
  if (byte == escape) state_ = State::escape;
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> KeyDecoder::patience() const noexcept {
  switch (state_) {
    case State::ground: return std::nullopt;
    case State::string:
    case State::string_escape: return string_delay;
    default: return escape_delay;
  }
}

std::optional<KeyEvent> KeyDecoder::give_up() {
  const bool lone_escape = state_ == State::escape && !alt_;
  reset();
  if (lone_escape) return KeyEvent::named(KeyCode::esc);
  return std::nullopt;
}

std::vector<KeyEvent> decode_keys(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  for (const char byte : bytes) {
    if (std::optional<KeyEvent> key = decoder.push(static_cast<unsigned char>(byte))) {
      keys.push_back(*key);
    }
  }
  if (std::optional<KeyEvent> key = decoder.give_up()) keys.push_back(*key);
  return keys;
}

}  // namespace morvanta::tui
