/*
 * Checks how sample requests are read from JSON, both as list entries and as full samples. Good
 * texts are decoded and compared by field; bad ones go through read_error, whose message must
 * match the table exactly, column included. A list entry reports a bad value where it stands,
 * while a full sample reports errors in its summary's keys only at the closing brace.
 */
#include "records/fixtures.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

// An entry may be an object, matched by key, or an array, matched by position in the order
// describe lists the keys, so reordering them there changes what the array form means. The unknown
// key `category` is skipped.
TEST(FixtureSummary, ObjectAndArrayForms) {
  auto list = decode_json<std::vector<FixtureSummary>>(
      R"([{"provider":"stripe","event_type":"charge.succeeded","description":"A charge",)"
      R"("category":"payments"},["github","push","A push"]])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].description, "A charge");
  EXPECT_EQ(list[1].provider, "github");
  EXPECT_EQ(list[1].event_type, "push");
  EXPECT_EQ(list[1].description, "A push");
  EXPECT_TRUE(decode_json<std::vector<FixtureSummary>>("[]").empty());
}

class FixtureSummaryFailure : public ::testing::TestWithParam<Case> {};
TEST_P(FixtureSummaryFailure, Message) {
  EXPECT_EQ(read_error<FixtureSummary>(GetParam().text), GetParam().message);
}
// The column shows when reading stops. Two elements fail at the closing bracket, column 29; a
// fourth fails at its opening quote, column 34. A repeated key fails at the end of the second
// `provider`, column 31, before its value is read.
INSTANTIATE_TEST_SUITE_P(Table, FixtureSummaryFailure, ::testing::Values(
    Case{R"(["stripe","charge.succeeded"])",
         "invalid length 2, expected struct FixtureSummary with 3 elements at line 1 column 29"},
    Case{R"(["stripe","charge.succeeded","d","x"])",
         "trailing characters at line 1 column 34"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded"})",
         "missing field `description` at line 1 column 53"},
    Case{R"({"provider":"stripe","provider":"github","event_type":"e","description":"d"})",
         "duplicate field `provider` at line 1 column 31"},
    Case{R"({"provider":1,"event_type":"e","description":"d"})",
         "invalid type: integer `1`, expected a string at line 1 column 13"}
));

TEST(Fixture, KeysInAnyOrder) {
  // The second text puts `body` first and an unknown key between the summary's own, so neither
  // order nor strangers may disturb the flattened part.
  for (std::string_view text : {
           R"({"provider":"stripe","event_type":"charge.succeeded","description":"A charge",)"
           R"("headers":[["Content-Type","application/json"],["X-Dup","1"],["X-Dup","2"]],"body":"{}"})",
           R"({"body":"{}","headers":[["Content-Type","application/json"],["X-Dup","1"],["X-Dup","2"]],)"
           R"("provider":"stripe","event_type":"charge.succeeded","x":null,"description":"A charge"})",
       }) {
    auto f = decode_json<Fixture>(text);
    EXPECT_EQ(f.summary.provider, "stripe");
    EXPECT_EQ(f.summary.event_type, "charge.succeeded");
    EXPECT_EQ(f.summary.description, "A charge");
    ASSERT_EQ(f.headers.size(), 3u);
    // Headers are a list of pairs, not a map: both X-Dup entries survive in order, and index 2 is
    // the later one.
    EXPECT_EQ(f.headers[2], (std::pair<std::string, std::string>{"X-Dup", "2"}));
    EXPECT_EQ(f.body, "{}");
  }
  // Empty values count as present; only leaving the key out is an error.
  auto f = decode_json<Fixture>(
      R"({"provider":"p","event_type":"e","description":"d","headers":[],"body":""})");
  EXPECT_TRUE(f.headers.empty());
}

class FixtureFailure : public ::testing::TestWithParam<Case> {};
TEST_P(FixtureFailure, Message) {
  EXPECT_EQ(read_error<Fixture>(GetParam().text), GetParam().message);
}
// Flattening removes the array form, so `[]` fails at column 1. The record's own keys are checked
// as they are read: a second `body` fails at column 144, right after the key. The summary's wait
// for the end: a second `provider` fails at column 158, the closing brace, and so does a null
// description at 132. With both `body` and `provider` missing, `body` is therefore the one named.
INSTANTIATE_TEST_SUITE_P(Table, FixtureFailure, ::testing::Values(
    Case{R"([])",
         "invalid type: sequence, expected struct Fixture at line 1 column 1"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded","description":"A charge"})",
         "missing field `headers` at line 1 column 78"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded","description":"A charge","headers":[["Content-Type","application/json"]]})",
         "missing field `body` at line 1 column 126"},
    Case{R"({"event_type":"charge.succeeded","description":"A charge","headers":[["Content-Type","application/json"]]})",
         "missing field `body` at line 1 column 106"},
    Case{R"({"event_type":"charge.succeeded","description":"A charge","headers":[["Content-Type","application/json"]],"body":"{}"})",
         "missing field `provider` at line 1 column 118"},
    Case{R"({"provider":"stripe","provider":"stripe","event_type":"charge.succeeded","description":"A charge","headers":[["Content-Type","application/json"]],"body":"{}"})",
         "duplicate field `provider` at line 1 column 158"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded","description":"A charge","headers":[["Content-Type","application/json"]],"body":"{}","body":"{}"})",
         "duplicate field `body` at line 1 column 144"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded","description":"A charge","headers":[["Content-Type"]],"body":"{}"})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 105"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded","description":"A charge","headers":[["A","b","c"]],"body":"{}"})",
         "trailing characters at line 1 column 99"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded","description":"A charge","headers":[{"name":"A","value":"b"}],"body":"{}"})",
         "invalid type: map, expected a tuple of size 2 at line 1 column 90"},
    Case{R"({"provider":"stripe","event_type":"charge.succeeded","description":null,"headers":[["Content-Type","application/json"]],"body":"{}"})",
         "invalid type: null, expected a string at line 1 column 132"}
));

}  // namespace
}  // namespace morvanta::records
