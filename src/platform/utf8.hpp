// UTF-8 decoding, the one walk over bytes that every reader of text uses.
// Strict: no overlong forms, no surrogates, nothing above U+10FFFF. An
// ill-formed stretch is taken as one maximal subpart (the longest start of a
// well-formed sequence, at least one byte), which is what the Unicode
// standard recommends replacing with one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvanta {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// One step of a walk: a character, or a maximal ill-formed subpart.
struct Utf8Char {
  char32_t ch;      // the code point; U+FFFD when not `valid`
  std::size_t len;  // the bytes taken, at least one
  bool valid;
};

// The character at `at`, which must be before the end of `s`.
constexpr Utf8Char decode_utf8(std::string_view s, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t trail = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the next byte
  char32_t ch = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    ch = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    ch = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k <= trail; ++k) {
    if (at + k >= s.size()) return {0xFFFD, k, false};
    const unsigned next = byte(at + k);
    if (next < lo || next > hi) return {0xFFFD, k, false};
    ch = (ch << 6) | (next & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {ch, trail + 1, true};
}

// Whether the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace morvanta
