// Feeds arbitrary bytes to the key decoder as the terminal would send them:
// typed keys, escape sequences of any terminal, and pasted text. The bytes
// are read as the terminal library reads them (UTF-8 characters, an
// ill-formed stretch as U+FFFD), and a byte of 0xF8 or above stands for a
// key that the library has already recognised. Nothing may crash; no key
// comes from nothing; a key that is a character is no control character;
// and text without an escape character (a paste of plain text) gives one
// key per character, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"
#include "tui/keys.hpp"

namespace {

using namespace morvanta::tui;

constexpr KeyCode recognised[] = {KeyCode::up,   KeyCode::down, KeyCode::left,  KeyCode::right,
                                  KeyCode::home, KeyCode::end,  KeyCode::enter, KeyCode::other};

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<KeyInput> input;
  std::vector<char32_t> pasted;
  bool plain_text = true;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte >= 0xF8) {
      input.emplace_back(KeyEvent::named(recognised[byte - 0xF8]));
      plain_text = false;
      ++at;
      continue;
    }
    const morvanta::Utf8Char c = morvanta::decode_utf8(bytes, at);
    input.emplace_back(c.ch);
    if (c.ch == 0x1B || is_control(c.ch)) plain_text = false;
    pasted.push_back(c.ch);
    at += c.len;
  }

  const std::vector<KeyEvent> keys = decode_keys(input);
  if (keys.size() > input.size()) std::abort();
  for (const KeyEvent& key : keys) {
    if (key.code == KeyCode::character && !key.ctrl && is_control(key.ch)) std::abort();
    if (key.code != KeyCode::character && key.ch != 0) std::abort();
  }
  if (plain_text) {
    if (keys.size() != pasted.size()) std::abort();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != KeyEvent::character(pasted[i])) std::abort();
    }
  }
  return 0;
}
