// Feeds the key decoder the bytes a terminal may send: typed keys, escape
// sequences of any terminal, mouse and focus reports, replies to queries,
// bracketed pastes and pasted text.
//
// Three runs over each input. The input as raw bytes: nothing may crash or
// read past the input, no key comes from nothing, a key that is a character
// is no control character, and a byte at a time gives what the whole does.
// The input as raw bytes again, in pieces with pauses between them: giving
// up what is held always ends. And the input as a recipe for a stream of
// well-formed items, each with the keys it must give: printable and UTF-8
// characters, control characters, Alt with a key, Esc and Esc Esc, CSI and
// SS3 sequences with any parameters and intermediates, SGR and X10 mouse
// reports, focus reports, bracketed pastes, and OSC, DCS, SOS, PM and APC
// strings ended by ST, BEL, CAN, SUB or another control character. Only the
// decoder's own table of key sequences may give a key; every other sequence
// gives none, and the items around it give theirs, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/keys.hpp"

namespace {

using namespace morvanta::tui;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

using Clock = KeyDecoder::Clock;

// Gives up what the decoder holds until nothing is due by `until` (none:
// ever); it must end within a few steps.
void give_up_until(KeyDecoder& decoder, std::optional<Clock::time_point> until,
                   std::vector<KeyEvent>& keys) {
  for (int steps = 0;; ++steps) {
    const std::optional<Clock::time_point> due = decoder.deadline();
    if (!due || (until && *due > *until)) return;
    if (steps == 3) std::abort();
    if (std::optional<KeyEvent> key = decoder.give_up()) keys.push_back(*key);
  }
}

void check_raw(std::string_view bytes) {
  const std::vector<KeyEvent> keys = decode_keys(bytes);
  if (keys.size() > bytes.size()) std::abort();
  for (const KeyEvent& key : keys) {
    if (key.code == KeyCode::character && !key.ctrl && is_control(key.ch)) std::abort();
    if (key.code != KeyCode::character && key.ch != 0) std::abort();
  }
  KeyDecoder decoder;
  std::vector<KeyEvent> one_by_one;
  const Clock::time_point at{};
  for (const char b : bytes) {
    if (std::optional<KeyEvent> key = decoder.push(static_cast<unsigned char>(b), at)) {
      one_by_one.push_back(*key);
    }
  }
  give_up_until(decoder, std::nullopt, one_by_one);
  if (one_by_one != keys) std::abort();
}

// The raw bytes in pieces, a pause before each: a byte of value below 8
// after a 0xFE marks a pause of that many tenths of a second (0 to 0.7 s
// covers every delay of the decoder).
void check_timed(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  Clock::time_point now{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0xFE && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 8) {
      now += std::chrono::milliseconds(100 * static_cast<unsigned char>(bytes[++i]));
      give_up_until(decoder, now, keys);
      continue;
    }
    if (std::optional<KeyEvent> key = decoder.push(b, now)) keys.push_back(*key);
  }
  give_up_until(decoder, std::nullopt, keys);
  if (decoder.deadline()) std::abort();
  if (keys.size() > bytes.size()) std::abort();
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

// The key a sequence (its bytes after the escape character) spells, from
// the decoder's own table.
std::optional<KeyEvent> known_key(std::string_view sequence) {
  for (const KeySequence& known : key_sequences) {
    if (known.bytes == sequence) return KeyEvent::named(known.code);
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
  char final = (recipe.next() & 1) != 0 ? "ABCDHF~M"[recipe.next() % 8] : recipe.in(0x40, 0x7E);
  std::string sequence = std::string(csi ? "[" : "O") + params + final;
  if (csi && intermediates == 0 && "\x1b" + sequence == paste_start) {
    final = '}';  // a paste is an item of its own
    sequence.back() = final;
  }
  out += final;
  if (csi && final == 'M' && params.empty() && intermediates == 0) {
    for (int i = 0; i < 3; ++i) out += static_cast<char>(recipe.next());
    return std::nullopt;
  }
  if (intermediates > 0) return std::nullopt;
  return known_key(sequence);
}

void check_recipe(std::string_view data) {
  Recipe recipe(data);
  // The stream in pieces: each with its bytes, all at once, and whether a
  // pause follows it in which the decoder gives up what it holds.
  struct Piece {
    std::string bytes;
    bool pause = false;
  };
  std::vector<Piece> pieces;
  std::vector<KeyEvent> expected;
  while (!recipe.done()) {
    std::string bytes;
    bool pause = false;
    switch (recipe.next() % 14) {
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
      case 3: {  // Alt with a key: that key, with Alt
        bytes += '\x1b';
        if ((recipe.next() & 1) != 0) {
          char c = recipe.in(0x20, 0x7E);
          if (std::string_view("[O]PX^_").find(c) != std::string_view::npos) c = 'a';
          bytes += c;
          expected.push_back(KeyEvent::character(static_cast<unsigned char>(c)).with_alt());
        } else {
          unsigned char c = recipe.next() % 0x20;
          if (c == 0x1B) c = 0x7F;
          bytes += static_cast<char>(c);
          expected.push_back(control_key(c).with_alt());
        }
        break;
      }
      case 4: {  // Alt with a known sequence: its key, with Alt
        const KeySequence& known = key_sequences[recipe.next() % key_sequences.size()];
        bytes += "\x1b\x1b";
        bytes += known.bytes;
        expected.push_back(KeyEvent::named(known.code).with_alt());
        break;
      }
      case 5: {  // Esc, or Esc Esc, or Alt with a string's introducer; then a pause
        const unsigned char kind = recipe.next() % 3;
        if (kind == 2) {
          const char c = "]PX^_"[recipe.next() % 5];
          bytes += '\x1b';
          bytes += c;
          expected.push_back(KeyEvent::character(static_cast<unsigned char>(c)).with_alt());
        } else {
          bytes += kind == 0 ? "\x1b" : "\x1b\x1b";
          expected.push_back(KeyEvent::named(KeyCode::esc));
        }
        pause = true;
        break;
      }
      case 6:
      case 7: {  // CSI
        bytes += "\x1b[";
        if (std::optional<KeyEvent> key = sequence(recipe, true, bytes)) expected.push_back(*key);
        break;
      }
      case 8: {  // SS3
        bytes += "\x1bO";
        if (std::optional<KeyEvent> key = sequence(recipe, false, bytes)) expected.push_back(*key);
        break;
      }
      case 9: {  // an SGR mouse report, a press or a release
        bytes += "\x1b[<";
        bytes += std::to_string(recipe.next()) + ";" + std::to_string(recipe.next() * 7) + ";" +
                 std::to_string(recipe.next() * 3);
        bytes += (recipe.next() & 1) != 0 ? 'M' : 'm';
        break;
      }
      case 10: {  // an X10 mouse report, or a focus report
        if ((recipe.next() & 1) != 0) {
          bytes += "\x1b[M";
          for (int i = 0; i < 3; ++i) bytes += static_cast<char>(recipe.next());
        } else {
          bytes += (recipe.next() & 1) != 0 ? "\x1b[I" : "\x1b[O";
        }
        break;
      }
      case 11: {  // a bracketed paste of any bytes
        std::string pasted;
        const int length = recipe.next() % 40;
        for (int i = 0; i < length; ++i) pasted += static_cast<char>(recipe.next());
        for (std::size_t at; (at = pasted.find(paste_end)) != std::string::npos;) pasted[at] = 'x';
        bytes += paste_start;
        bytes += pasted;
        bytes += paste_end;
        break;
      }
      case 12:
      case 13: {  // a string: OSC, DCS, SOS, PM or APC, with what a string holds
        bytes += '\x1b';
        bytes += "]PX^_"[recipe.next() % 5];
        const int length = recipe.next() % 40;
        for (int i = 0; i < length; ++i) {
          auto c = static_cast<unsigned char>(recipe.next());
          if (c < 0x20 && (c < 0x08 || c > 0x0D)) c = 'q';
          bytes += static_cast<char>(c);
        }
        // ... ended by ST, BEL, CAN or SUB, or by a control character it
        // does not hold, which counts
        switch (recipe.next() % 5) {
          case 0: bytes += "\x1b\\"; break;
          case 1: bytes += '\x07'; break;
          case 2: bytes += '\x18'; break;
          case 3: bytes += '\x1a'; break;
          default: {
            unsigned char c = recipe.next() % 0x20;
            if (c == 0x07 || (c >= 0x08 && c <= 0x0D) || c == 0x18 || c == 0x1A || c == 0x1B) {
              c = 0x03;
            }
            bytes += static_cast<char>(c);
            expected.push_back(control_key(c));
            break;
          }
        }
        break;
      }
    }
    if (pieces.empty() || pieces.back().pause) pieces.emplace_back();
    pieces.back().bytes += bytes;
    pieces.back().pause = pause;
  }
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  Clock::time_point now{};
  for (const Piece& piece : pieces) {
    for (const char b : piece.bytes) {
      if (std::optional<KeyEvent> key = decoder.push(static_cast<unsigned char>(b), now)) {
        keys.push_back(*key);
      }
    }
    if (piece.pause) {
      now += KeyDecoder::string_delay * 2;
      give_up_until(decoder, now, keys);
    }
  }
  give_up_until(decoder, std::nullopt, keys);
  if (keys != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_raw(bytes);
  check_timed(bytes);
  check_recipe(bytes);
  return 0;
}
