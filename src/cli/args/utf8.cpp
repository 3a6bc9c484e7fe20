/*
 * Steps through bytes by the decoder's length, which must be at least 1 even for ill-formed input
 * or the loops would not end.
 */
#include "cli/args/utf8.hpp"

namespace morvanta::cli::args {

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept {
  if (at >= bytes.size()) return 0;
  const Utf8Char c = decode_utf8(bytes, at);
  return c.valid ? c.len : 0;
}

std::vector<char32_t> code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so this is enough.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    out.push_back(c.ch);
    i += c.len;
  }
  return out;
}

std::size_t code_point_count(std::string_view bytes) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++n) i += decode_utf8(bytes, i).len;
  return n;
}

}  // namespace morvanta::cli::args
