// Feeds the key decoder the bytes a terminal may send: typed keys, escape
// sequences of any terminal, mouse and focus reports, replies to queries,
// and pasted text.
//
// Two runs over each input. The input as raw bytes: nothing may crash or
// read past the input, no key comes from nothing, a key that is a character
// is no control character, and a byte at a time gives what the whole does.
// And the input as a recipe for a stream of well-formed items, each with the
// keys it must give: printable and UTF-8 characters, control characters,
// Alt with a key, CSI and SS3 sequences with any parameters and
// intermediates, SGR and X10 mouse reports, focus reports, and OSC, DCS,
// SOS, PM and APC strings ended by ST or BEL. Only the cursor keys, Home,
// End, Page Up and Page Down in their known spellings may give a key; every
// other sequence gives none, and the items around it give theirs, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/keys.hpp"

namespace {

using namespace morvanta::tui;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void check_raw(std::string_view bytes) {
  const std::vector<KeyEvent> keys = decode_keys(bytes);
  if (keys.size() > bytes.size()) std::abort();
  for (const KeyEvent& key : keys) {
    if (key.code == KeyCode::character && !key.ctrl && is_control(key.ch)) std::abort();
    if (key.code != KeyCode::character && key.ch != 0) std::abort();
  }
  KeyDecoder decoder;
  std::vector<KeyEvent> one_by_one;
  for (const char b : bytes) {
    if (std::optional<KeyEvent> key = decoder.push(static_cast<unsigned char>(b))) {
      one_by_one.push_back(*key);
    }
  }
  if (std::optional<KeyEvent> key = decoder.give_up()) one_by_one.push_back(*key);
  if (one_by_one != keys) std::abort();
}

// Takes the recipe's bytes in order; zero once they run out.
class Recipe {
 public:
  explicit Recipe(std::string_view data) : data_(data) {}
  bool done() const { return at_ >= data_.size(); }
  unsigned char next() { return done() ? 0 : static_cast<unsigned char>(data_[at_++]); }
  // A byte in [low, high].
  char in(unsigned char low, unsigned char high) {
    return static_cast<char>(low + next() % (high - low + 1));
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

KeyEvent control_key(unsigned char c) {
  switch (c) {
    case '\r':
    case '\n': return KeyEvent::named(KeyCode::enter);
    case 0x7F:
    case 0x08: return KeyEvent::named(KeyCode::backspace);
    case '\t': return KeyEvent::named(KeyCode::tab);
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) return KeyEvent::character(U'a' + (c - 1), true);
  return KeyEvent::named(KeyCode::other);
}

// The keys that sequences are known to spell, and nothing else.
std::optional<KeyEvent> known_key(bool csi, const std::string& params, char final) {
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
  if (csi && final == '~') {
    if (params == "1" || params == "7") return KeyEvent::named(KeyCode::home);
    if (params == "4" || params == "8") return KeyEvent::named(KeyCode::end);
    if (params == "5") return KeyEvent::named(KeyCode::page_up);
    if (params == "6") return KeyEvent::named(KeyCode::page_down);
  }
  return std::nullopt;
}

// A CSI (after ESC [) or SS3 (after ESC O) sequence: parameters,
// intermediates, a final byte; an X10 mouse report's three bytes.
std::optional<KeyEvent> sequence(Recipe& recipe, bool csi, std::string& out) {
  std::string params;
  const unsigned char shape = recipe.next();
  const int param_count = (shape & 0x80) != 0 ? shape % 24 : shape % 3;
  for (int i = 0; i < param_count; ++i) {
    params += (recipe.next() & 1) != 0 ? recipe.in('0', '9') : recipe.in(0x30, 0x3F);
  }
  const int intermediates = (shape & 0x40) != 0 ? 1 + recipe.next() % 3 : 0;
  out += params;
  for (int i = 0; i < intermediates; ++i) out += recipe.in(0x20, 0x2F);
  const char final = (recipe.next() & 1) != 0 ? "ABCDHF~M"[recipe.next() % 8] : recipe.in(0x40, 0x7E);
  out += final;
  if (csi && final == 'M' && params.empty() && intermediates == 0) {
    for (int i = 0; i < 3; ++i) out += static_cast<char>(recipe.next());
    return std::nullopt;
  }
  if (intermediates > 0) return std::nullopt;
  return known_key(csi, params, final);
}

void check_recipe(std::string_view data) {
  Recipe recipe(data);
  std::string bytes;
  std::vector<KeyEvent> expected;
  while (!recipe.done()) {
    switch (recipe.next() % 11) {
      case 0: {  // a printable character
        const char c = recipe.in(0x20, 0x7E);
        bytes += c;
        expected.push_back(KeyEvent::character(static_cast<unsigned char>(c)));
        break;
      }
      case 1: {  // a character beyond ASCII, no control character
        char32_t c = (static_cast<char32_t>(recipe.next()) << 16 |
                      static_cast<char32_t>(recipe.next()) << 8 | recipe.next()) %
                     0x110000;
        if (c < 0xA0 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xE9;
        append_utf8(bytes, c);
        expected.push_back(KeyEvent::character(c));
        break;
      }
      case 2: {  // a control character other than escape
        unsigned char c = recipe.next() % 0x21;
        if (c == 0x20) c = 0x7F;
        if (c == 0x1B) c = 0x1C;
        bytes += static_cast<char>(c);
        expected.push_back(control_key(c));
        break;
      }
      case 3: {  // Alt with a key: no key
        char c = recipe.in(0x20, 0x7E);
        if (std::string_view("[O]PX^_").find(c) != std::string_view::npos) c = 'a';
        bytes += '\x1b';
        bytes += c;
        break;
      }
      case 4:
      case 5: {  // CSI
        bytes += "\x1b[";
        if (std::optional<KeyEvent> key = sequence(recipe, true, bytes)) expected.push_back(*key);
        break;
      }
      case 6: {  // SS3
        bytes += "\x1bO";
        if (std::optional<KeyEvent> key = sequence(recipe, false, bytes)) expected.push_back(*key);
        break;
      }
      case 7: {  // an SGR mouse report, a press or a release
        bytes += "\x1b[<";
        bytes += std::to_string(recipe.next()) + ";" + std::to_string(recipe.next() * 7) + ";" +
                 std::to_string(recipe.next() * 3);
        bytes += (recipe.next() & 1) != 0 ? 'M' : 'm';
        break;
      }
      case 8: {  // an X10 mouse report, or a focus report
        if ((recipe.next() & 1) != 0) {
          bytes += "\x1b[M";
          for (int i = 0; i < 3; ++i) bytes += static_cast<char>(recipe.next());
        } else {
          bytes += (recipe.next() & 1) != 0 ? "\x1b[I" : "\x1b[O";
        }
        break;
      }
      case 9:
      case 10: {  // a string: OSC, DCS, SOS, PM or APC, up to ST or BEL
        bytes += '\x1b';
        bytes += "]PX^_"[recipe.next() % 5];
        const int length = recipe.next() % 40;
        for (int i = 0; i < length; ++i) {
          char c = static_cast<char>(recipe.next());
          if (c == '\x1b' || c == '\x07') c = 'q';
          bytes += c;
        }
        bytes += (recipe.next() & 1) != 0 ? "\x07" : "\x1b\\";
        break;
      }
    }
  }
  if (decode_keys(bytes) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_raw(bytes);
  check_recipe(bytes);
  return 0;
}
