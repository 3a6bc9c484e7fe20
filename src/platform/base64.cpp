/*
 * Turns bytes into padded Base64 text and back. Both directions run whole groups, three bytes to
 * four symbols, through a main loop and treat a shorter last group apart. The result string is
 * sized up front and filled through a pointer, so that size has to match what the loops write.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "platform/error.hpp"

namespace morvanta {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the six-bit value of a byte, or -1 outside the alphabet. '=' is outside it too, so padding
// anywhere but at the end is refused as an invalid byte.
constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  std::string out((whole + (rest > 0 ? 1 : 0)) * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    const std::uint32_t n = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    o[0] = alphabet[n >> 18 & 63];
    o[1] = alphabet[n >> 12 & 63];
    o[2] = alphabet[n >> 6 & 63];
    o[3] = alphabet[n & 63];
  }
  if (rest > 0) {
    // Missing bytes count as zero, which leaves the spare bits zero as base64_decode demands: "f"
    // (0x66) gives indices 25 and 32, so "Zg==".
    std::uint32_t n = std::uint32_t{in[0]} << 16;
    if (rest == 2) n |= std::uint32_t{in[1]} << 8;
    o[0] = alphabet[n >> 18 & 63];
    o[1] = alphabet[n >> 12 & 63];
    o[2] = rest == 2 ? alphabet[n >> 6 & 63] : '=';
    o[3] = '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  static constexpr auto table = decode_table();
  if (text.size() % 4 != 0) {
    throw Error(fmt::format("invalid length {}, not a multiple of 4", text.size()));
  }
  std::size_t padding = 0;
  // A text that is not empty has at least four characters by now, so size() - 2 is a valid index.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  const auto* const first = reinterpret_cast<const unsigned char*>(text.data());
  const auto* in = first;
  // The first byte outside the alphabet from `from` on, as the fault to report.
  auto invalid = [&](std::size_t from) -> Error {
    // Needs a bad symbol at or after `from`: nothing else ends the loop.
    std::size_t i = from;
    while (table[first[i]] >= 0) ++i;
    return Error(fmt::format("invalid byte 0x{:02x} at offset {}", first[i], i));
  };

  // Whole groups of four symbols first, each to three bytes; a symbol
  // outside the alphabet reads as -1, which sets the sign of the group.
  const std::size_t groups = symbols / 4;
  std::string out(groups * 3 + (padding == 0 ? 0 : 3 - padding), '\0');
  char* o = out.data();
  for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    // OR keeps the sign bit of any -1, so one test covers four symbols; with a sum, a large first
    // symbol could hide it.
    const std::int32_t n = std::int32_t{table[in[0]]} * (1 << 18) | std::int32_t{table[in[1]]} * (1 << 12) |
                           std::int32_t{table[in[2]]} * (1 << 6) | std::int32_t{table[in[3]]};
    if (n < 0) throw invalid(g * 4);
    o[0] = static_cast<char>(n >> 16 & 0xFF);
    o[1] = static_cast<char>(n >> 8 & 0xFF);
    o[2] = static_cast<char>(n & 0xFF);
  }
  if (padding == 0) return out;

  // The last group: two or three symbols and its padding.
  std::uint32_t acc = 0;
  for (std::size_t i = groups * 4; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::int8_t v = table[c];
    if (v < 0) throw Error(fmt::format("invalid byte 0x{:02x} at offset {}", c, i));
    acc = acc << 6 | static_cast<std::uint32_t>(v);
  }
  // Two symbols carry 12 bits for one byte, so the low 4 must be zero: "Zg==" gives 1632, and 1632
  // >> 4 is 102, 'f'; "Zh==" leaves 1 and is refused.
  if (padding == 2) {
    if ((acc & 0xF) != 0) throw Error(fmt::format("invalid last symbol at offset {}", symbols - 1));
    o[0] = static_cast<char>(acc >> 4 & 0xFF);
  } else {
    // Three symbols carry 18 bits for two bytes, which leaves 2 spare.
    if ((acc & 0x3) != 0) throw Error(fmt::format("invalid last symbol at offset {}", symbols - 1));
    o[0] = static_cast<char>(acc >> 10 & 0xFF);
    o[1] = static_cast<char>(acc >> 2 & 0xFF);
  }
  return out;
}

}  // namespace morvanta
