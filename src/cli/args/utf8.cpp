#include "cli/args/utf8.hpp"

#include <cstdint>

namespace morvanta::cli::args {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one character at `i` into `cp` and advances `i` past it. When the
// sequence is ill-formed, advances past the longest prefix of a valid
// sequence (at least one byte), sets U+FFFD and returns false.
bool decode(std::string_view s, std::size_t& i, char32_t& out) noexcept {
  out = replacement;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    out = b0;
    return true;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return false;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return false;
    }
    const std::uint8_t b = byte(k);
    const std::uint8_t min = n == 0 ? lo : 0x80;
    const std::uint8_t max = n == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      i = k;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  out = cp;
  return true;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept {
  if (at >= bytes.size()) return 0;
  std::size_t i = at;
  char32_t cp = 0;
  return decode(bytes, i, cp) ? i - at : 0;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (!decode(bytes, i, cp)) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    char32_t cp = 0;
    if (decode(bytes, i, cp)) {
      out.append(bytes.substr(start, i - start));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    decode(bytes, i, cp);
    out.push_back(cp);
  }
  return out;
}

std::size_t char_width(std::string_view bytes) noexcept {
  std::size_t n = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size(); ++n) decode(bytes, i, cp);
  return n;
}

}  // namespace morvanta::cli::args
