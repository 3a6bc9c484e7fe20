// Percent-encoding and -decoding of URL parts, byte by byte. Which bytes a
// part must encode is the caller's choice; how they are written is one rule:
// "%" and two upper-case hex digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ascii.hpp"

namespace morvanta {

// Appends `text` to `out`, each byte for which `encoded(byte)` holds (a
// predicate on unsigned char) as "%XY", every other byte as it is.
template <typename Encoded>
void append_percent_encoded(std::string& out, std::string_view text, Encoded encoded) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (encoded(byte)) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

// `text` with each "%XY" of two hex digits turned into its byte; a "%" not
// followed by two hex digits stays as it is.
inline std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace morvanta
