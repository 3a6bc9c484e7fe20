#include "tui/keys.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace morvanta::tui {
namespace {

constexpr char32_t escape = 0x1B;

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
std::optional<KeyEvent> key_of_sequence(const std::u32string& params, char32_t final) {
  if (params.empty() || params == U"1") {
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
    if (params == U"1" || params == U"7") return KeyEvent::named(KeyCode::home);
    if (params == U"4" || params == U"8") return KeyEvent::named(KeyCode::end);
    if (params == U"5") return KeyEvent::named(KeyCode::page_up);
    if (params == U"6") return KeyEvent::named(KeyCode::page_down);
  }
  return std::nullopt;
}

}  // namespace

std::vector<KeyEvent> decode_keys(const std::vector<KeyInput>& input) {
  std::vector<KeyEvent> out;
  const auto char_at = [&](std::size_t i) -> std::optional<char32_t> {
    if (i >= input.size()) return std::nullopt;
    if (const auto* c = std::get_if<char32_t>(&input[i])) return *c;
    return std::nullopt;
  };
  std::size_t i = 0;
  while (i < input.size()) {
    if (const auto* key = std::get_if<KeyEvent>(&input[i])) {
      out.push_back(*key);
      ++i;
      continue;
    }
    const char32_t c = std::get<char32_t>(input[i]);
    const std::optional<char32_t> next = char_at(i + 1);
    if (c != escape || !next) {
      out.push_back(key_of_character(c));
      ++i;
      continue;
    }
    if (*next == '[') {
      // CSI: parameter characters, intermediate characters, a final one.
      std::size_t j = i + 2;
      std::u32string params;
      while (char_at(j) && *char_at(j) >= 0x30 && *char_at(j) <= 0x3F) params += *char_at(j++);
      while (char_at(j) && *char_at(j) >= 0x20 && *char_at(j) <= 0x2F) ++j;
      const std::optional<char32_t> final = char_at(j);
      if (final && *final >= 0x40 && *final <= 0x7E) {
        if (std::optional<KeyEvent> key = key_of_sequence(params, *final)) out.push_back(*key);
        ++j;
      }
      i = j;
    } else if (*next == 'O') {
      // SS3: one final character.
      const std::optional<char32_t> final = char_at(i + 2);
      if (final) {
        if (std::optional<KeyEvent> key = key_of_sequence(U"", *final)) out.push_back(*key);
        i += 3;
      } else {
        i += 2;
      }
    } else {
      // Alt with a key.
      i += 2;
    }
  }
  return out;
}

}  // namespace morvanta::tui
