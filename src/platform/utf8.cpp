/*
 * Checks and repairs UTF-8 by skipping ASCII in bulk and handing the rest to decode_utf8 one step
 * at a time. Both walks advance by the step's len, which is at least one, so they end on any
 * input.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace morvanta {
namespace {

// The length of the ASCII stretch at the start of `s`, eight bytes at a time
// (texts are mostly ASCII).
std::size_t ascii_prefix(std::string_view s) noexcept {
  std::size_t i = 0;
  while (s.size() - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A set top bit means one of the eight bytes is not ASCII; the byte loop below finds which, so
    // byte order does not matter.
    if ((w & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_prefix(bytes.substr(i));
    if (i == bytes.size()) break;
    const Utf8Char c = decode_utf8(bytes, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::size_t i = ascii_prefix(bytes);
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 2);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.len));
    } else {
      out.append(kReplacementCharacter);
    }
    i += c.len;
  }
  return out;
}

}  // namespace morvanta
