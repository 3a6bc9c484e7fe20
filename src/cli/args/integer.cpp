/*
 * Turns decimal text into 64-bit integers, giving either the number or the reason it was refused,
 * without exceptions. Both parsers refuse empty text and a lone sign, strip a sign they accept,
 * then add digit by digit and test the limit before each step, so no arithmetic overflows. The
 * scan ends at the first character that fails.
 */
#include "cli/args/integer.hpp"

#include <limits>

namespace morvanta::cli::args {
namespace {

// Accepts ASCII digits whatever the locale; `value` is written only on success.
bool digit_value(char c, unsigned& value) noexcept {
  if (c < '0' || c > '9') return false;
  value = static_cast<unsigned>(c - '0');
  return true;
}

}  // namespace

std::string_view integer_error_text(IntegerError error) noexcept {
  switch (error) {
    case IntegerError::empty:
      return "cannot parse integer from empty string";
    case IntegerError::invalid_digit:
      return "invalid digit found in string";
    case IntegerError::too_large:
      return "number too large to fit in target type";
    case IntegerError::too_small:
      return "number too small to fit in target type";
  }
  // Reached only by a value outside the enumerators.
  return "invalid digit found in string";
}

// Each character is checked for being a digit before the value's overflow is
// reported, so "9999999999999999999x" is an invalid digit, not too large.
std::variant<std::uint64_t, IntegerError> parse_u64(std::string_view text) noexcept {
  if (text.empty()) return IntegerError::empty;
  // Without this test "+" would be stripped to nothing, skip the loop and be read as 0.
  if ((text[0] == '+' || text[0] == '-') && text.size() == 1) return IntegerError::invalid_digit;
  // A "-" is left in place and fails as a non-digit, so even "-0" is refused.
  if (text[0] == '+') text.remove_prefix(1);
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t result = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (!digit_value(c, digit)) return IntegerError::invalid_digit;
    // The first test guards the multiplication, the second the addition. At 1844674407370955161 a
    // further 5 gives exactly the maximum and passes; a further 6 is too large.
    if (result > max / 10 || result * 10 > max - digit) return IntegerError::too_large;
    result = result * 10 + digit;
  }
  return result;
}

std::variant<std::int64_t, IntegerError> parse_i64(std::string_view text) noexcept {
  if (text.empty()) return IntegerError::empty;
  if ((text[0] == '+' || text[0] == '-') && text.size() == 1) return IntegerError::invalid_digit;
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t result = 0;
  for (const char c : text) {
    unsigned digit_u = 0;
    if (!digit_value(c, digit_u)) return IntegerError::invalid_digit;
    const auto digit = static_cast<std::int64_t>(digit_u);
    if (negative) {
      // Negative numbers are built downwards, because the minimum has no positive counterpart:
      // -922337203685477580 followed by 8 reaches it exactly, followed by 9 is too small.
      if (result < min / 10 || result * 10 < min + digit) return IntegerError::too_small;
      result = result * 10 - digit;
    } else {
      if (result > max / 10 || result * 10 > max - digit) return IntegerError::too_large;
      result = result * 10 + digit;
    }
  }
  return result;
}

}  // namespace morvanta::cli::args
