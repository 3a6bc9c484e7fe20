// ASCII character classes: digits, letters, white space, hexadecimal
// digits, the token characters of HTTP; letter case of ASCII text (only A to Z fold, every
// other byte, UTF-8 included, is compared as it is); visible ASCII text.
// Every test takes a byte as char or int; anything outside ASCII, and -1
// (an end marker), is in no class.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace morvanta {

constexpr bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }

constexpr bool is_ascii_alpha(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_ascii_alnum(int c) noexcept { return is_ascii_digit(c) || is_ascii_alpha(c); }

// White space as C's isspace has it in the "C" locale: space, tab, line
// feed, carriage return, vertical tab and form feed.
constexpr bool is_ascii_space(int c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_ascii_hex_digit(int c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit, or -1 for any other byte.
constexpr int hex_digit_value(int c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "tchar" of HTTP (RFC 9110): a letter, a digit or one of !#$%&'*+-.^_`|~.
constexpr bool is_http_token_char(int c) noexcept {
  return is_ascii_digit(c) || is_ascii_alpha(c) ||
         (c > 0 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                       std::string_view::npos);
}

// A method or header name: one or more token characters.
constexpr bool is_http_token(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
           return is_http_token_char(static_cast<unsigned char>(c));
         });
}

constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The text without HTTP's optional white space (spaces and tabs) at either end.
constexpr std::string_view trim_ows(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `each(item)` for the items of the comma-separated list `list` (RFC
// 9110, section 5.6.1), in order, each without its optional white space,
// empty ones included, until `each` gives false. Whether it went through
// them all.
template <class Each>
constexpr bool for_each_list_item(std::string_view list, Each each) {
  for (;;) {
    const auto comma = list.find(',');
    if (!each(trim_ows(list.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// Whether `text` is not empty and holds only visible ASCII characters ("!"
// to "~"): no blank, no control character, nothing beyond ASCII.
constexpr bool is_visible_ascii(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '!' && c <= '~'; });
}

constexpr bool starts_with_ignoring_ascii_case(std::string_view text,
                                               std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace morvanta
