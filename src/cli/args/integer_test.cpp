/*
 * Runs both integer parsers over tables of texts, each paired with the variant expected back. A
 * variant holds either the number or the reason, so one comparison covers accepted and refused
 * texts alike. The wording of each reason is pinned separately.
 */
#include "cli/args/integer.hpp"

#include <gtest/gtest.h>

namespace morvanta::cli::args {
namespace {

// The type of the second initializer picks the alternative: an unsigned number means success, an
// IntegerError the expected refusal.
struct U64Case {
  const char* text;
  std::variant<std::uint64_t, IntegerError> expected;
};

class U64Test : public testing::TestWithParam<U64Case> {};

// Variants are equal only when they hold the same alternative with the same value, so a wrong
// reason fails too. The text is added to the message because parameterized tests are numbered by
// default, not named.
TEST_P(U64Test, Parses) {
  EXPECT_EQ(parse_u64(GetParam().text), GetParam().expected) << GetParam().text;
}

// The maximum and the number one above it stand side by side to pin the limit. The last case
// consists of bytes outside ASCII and is refused at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Table, U64Test,
    testing::Values(
        U64Case{"0", 0u}, U64Case{"20", 20u}, U64Case{"+5", 5u}, U64Case{"007", 7u},
        U64Case{"18446744073709551615", UINT64_MAX},
        U64Case{"18446744073709551616", IntegerError::too_large},
        U64Case{"99999999999999999999999", IntegerError::too_large},
        U64Case{"", IntegerError::empty}, U64Case{"+", IntegerError::invalid_digit},
        U64Case{"-", IntegerError::invalid_digit}, U64Case{"-1", IntegerError::invalid_digit},
        U64Case{"-0", IntegerError::invalid_digit}, U64Case{"5x", IntegerError::invalid_digit},
        U64Case{" 5", IntegerError::invalid_digit}, U64Case{"5 ", IntegerError::invalid_digit},
        U64Case{"++5", IntegerError::invalid_digit}, U64Case{"1_000", IntegerError::invalid_digit},
        U64Case{"0x10", IntegerError::invalid_digit},
        // a character that is no digit is found before the overflow
        U64Case{"9999999999999999999x", IntegerError::invalid_digit},
        U64Case{"\xd9\xa3", IntegerError::invalid_digit}));

struct I64Case {
  const char* text;
  std::variant<std::int64_t, IntegerError> expected;
};

class I64Test : public testing::TestWithParam<I64Case> {};

TEST_P(I64Test, Parses) {
  EXPECT_EQ(parse_i64(GetParam().text), GetParam().expected) << GetParam().text;
}

// Both limits are paired with their nearest neighbour outside the range. Unlike in the unsigned
// table, "-0" is accepted and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, I64Test,
    testing::Values(I64Case{"0", std::int64_t{0}}, I64Case{"-3", std::int64_t{-3}},
                    I64Case{"+10", std::int64_t{10}}, I64Case{"1000", std::int64_t{1000}},
                    I64Case{"-0", std::int64_t{0}}, I64Case{"9223372036854775807", INT64_MAX},
                    I64Case{"-9223372036854775808", INT64_MIN},
                    I64Case{"9223372036854775808", IntegerError::too_large},
                    I64Case{"-9223372036854775809", IntegerError::too_small},
                    I64Case{"", IntegerError::empty}, I64Case{"-", IntegerError::invalid_digit},
                    I64Case{"+", IntegerError::invalid_digit},
                    I64Case{"--3", IntegerError::invalid_digit},
                    I64Case{"3.5", IntegerError::invalid_digit},
                    I64Case{"1e3", IntegerError::invalid_digit}));

// These texts end up word for word in usage errors, so a change of wording is a change of output.
TEST(IntegerErrorText, FixedTexts) {
  EXPECT_EQ(integer_error_text(IntegerError::empty), "cannot parse integer from empty string");
  EXPECT_EQ(integer_error_text(IntegerError::invalid_digit), "invalid digit found in string");
  EXPECT_EQ(integer_error_text(IntegerError::too_large), "number too large to fit in target type");
  EXPECT_EQ(integer_error_text(IntegerError::too_small), "number too small to fit in target type");
}

}  // namespace
}  // namespace morvanta::cli::args
