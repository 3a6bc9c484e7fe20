// Reading the decimal integers of the command line, with the reasons that a
// usage error gives for a text that is not one.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace morvanta::cli::args {

enum class IntegerError : std::uint8_t { empty, invalid_digit, too_large, too_small };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in
// target type".
std::string_view integer_error_text(IntegerError error) noexcept;

// An optional "+" then one or more decimal digits; nothing else, no blanks.
std::variant<std::uint64_t, IntegerError> parse_u64(std::string_view text) noexcept;

// An optional "+" or "-" then one or more decimal digits.
std::variant<std::int64_t, IntegerError> parse_i64(std::string_view text) noexcept;

}  // namespace morvanta::cli::args
