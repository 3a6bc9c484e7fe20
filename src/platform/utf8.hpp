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

// What the lead byte of a character of two bytes or more says: how many
// bytes follow it, the bits of the character it holds, and the range the
// byte after it must be in (no overlong forms, no surrogates, nothing above
// U+10FFFF); every later byte is in 0x80-0xBF.
struct Utf8Lead {
  std::size_t trail = 0;  // 0: not such a lead byte (ASCII, or ill-formed)
  char32_t bits = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};

constexpr Utf8Lead utf8_lead(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, char32_t(lead & 0x1F), 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {2, char32_t(lead & 0x0F), static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {3, char32_t(lead & 0x07), static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// The character at `at`, which must be before the end of `s`.
constexpr Utf8Char decode_utf8(std::string_view s, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return {first, 1, true};
  const Utf8Lead lead = utf8_lead(first);
  if (lead.trail == 0) return {0xFFFD, 1, false};
  char32_t ch = lead.bits;
  unsigned lo = lead.lo, hi = lead.hi;  // the range of the next byte
  for (std::size_t k = 1; k <= lead.trail; ++k) {
    if (at + k >= s.size()) return {0xFFFD, k, false};
    const unsigned next = byte(at + k);
    if (next < lo || next > hi) return {0xFFFD, k, false};
    ch = (ch << 6) | (next & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {ch, lead.trail + 1, true};
}

// Whether the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace morvanta
