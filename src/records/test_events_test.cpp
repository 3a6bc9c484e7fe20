/*
 * Checks how a test event is read from JSON and how a request for one is written. Accepted texts
 * go through decode_json and are compared field by field, while refused ones go through read_error
 * and must match both wording and column. NewTestEvent is checked in the writing direction only,
 * against whole encoded strings. The tests share no state, so their order does not matter.
 */
#include "records/test_events.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

TEST(TestEvent, ReadsWithAndWithoutOptionalParts) {
  // Four spellings of the same event. The first has undeclared keys at both levels, which are
  // ignored; the second reorders keys, writes the status as a one-key object and leaves
  // resent_from out; the last two are arrays, of four and of five elements, each with the nested
  // record in a different form.
  for (std::string_view text : {
           R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z",)"
           R"("verification":{"status":"not_configured","extra":1},"quarantined":false,"resent_from":null,"x":[]})",
           R"({"quarantined":false,"verification":{"status":{"not_configured":null},"reason":null},)"
           R"("received_at":"2024-05-01T14:00:00+02:00","event_id":"evt_9"})",
           R"(["evt_9","2024-05-01T12:00:00Z",["not_configured",null],false])",
           R"(["evt_9","2024-05-01T12:00:00Z",{"status":"not_configured"},false,null])",
       }) {
    SCOPED_TRACE(text);
    auto t = decode_json<TestEvent>(text);
    EXPECT_EQ(t.event_id, "evt_9");
    // The second text gives 14:00:00+02:00, so this also shows that an offset is turned into UTC
    // before it is written back.
    EXPECT_EQ(t.received_at.to_rfc3339(), "2024-05-01T12:00:00Z");
    EXPECT_EQ(t.verification.status, VerificationStatus::not_configured);
    EXPECT_EQ(t.verification.reason, std::nullopt);
    EXPECT_FALSE(t.quarantined);
    EXPECT_EQ(t.resent_from, std::nullopt);
  }
  // In array form the position alone picks the field, so the fifth element lands in resent_from.
  auto t = decode_json<TestEvent>(
      R"(["evt_9","2024-05-01T12:00:00Z",["failed","bad signature"],true,"evt_1"])");
  EXPECT_EQ(t.verification.status, VerificationStatus::failed);
  EXPECT_EQ(t.verification.reason, "bad signature");
  EXPECT_TRUE(t.quarantined);
  EXPECT_EQ(t.resent_from, "evt_1");
}

class TestEventFailure : public ::testing::TestWithParam<Case> {};
TEST_P(TestEventFailure, Message) {
  EXPECT_EQ(read_error<TestEvent>(GetParam().text), GetParam().message);
}
// A column counts characters up to where reading stopped. Without `quarantined` the outer closing
// brace is character 94, since a missing key is known only there; a repeated `event_id` is caught
// as soon as its second name ends, at 30. An array of three is too short although four would do,
// yet the message names all 5 elements. The nested array gets no such leave: `reason` may be
// absent from an object but not from an array.
INSTANTIATE_TEST_SUITE_P(Table, TestEventFailure, ::testing::Values(
    Case{R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":{"status":"verified"},"quarantined":null})",
         "invalid type: null, expected a boolean at line 1 column 112"},
    Case{R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":{"status":"verified"}})",
         "missing field `quarantined` at line 1 column 94"},
    Case{R"({"received_at":"2024-05-01T12:00:00Z","verification":{"status":"verified"}})",
         "missing field `event_id` at line 1 column 75"},
    Case{R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":{"reason":"no secret"},"quarantined":false})",
         "missing field `status` at line 1 column 94"},
    Case{R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":{"status":"skipped"},"quarantined":false})",
         "unknown variant `skipped`, expected one of `verified`, `not_configured`, `failed` at line 1 column 91"},
    Case{R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":{"status":"failed","status":"failed"},"quarantined":false})",
         "duplicate field `status` at line 1 column 99"},
    Case{R"({"event_id":"evt_9","event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":{"status":"verified"},"quarantined":false})",
         "duplicate field `event_id` at line 1 column 30"},
    Case{R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":["verified"],"quarantined":false})",
         "invalid length 1, expected struct TestVerification with 2 elements at line 1 column 84"},
    Case{R"({"event_id":"evt_9","received_at":"2024-05-01T12:00:00Z","verification":null,"quarantined":false})",
         "invalid type: null, expected struct TestVerification at line 1 column 76"},
    Case{R"(["evt_9","2024-05-01T12:00:00Z",["verified",null]])",
         "invalid length 3, expected struct TestEvent with 5 elements at line 1 column 50"},
    Case{R"(["evt_9","2024-05-01T12:00:00Z",["verified",null],false,null,1])",
         "trailing characters at line 1 column 62"},
    Case{R"("evt_9")",
         "invalid type: string \"evt_9\", expected struct TestEvent at line 1 column 7"}
));

TEST(NewTestEvent, KeysInOrderWithNullForNone) {
  // An engaged but empty header list must stay apart from none: here it gives [], in the default
  // request below null.
  EXPECT_EQ(encode_json(NewTestEvent{.body = R"({"id":"evt"})", .headers = std::vector<std::pair<std::string, std::string>>{},
                                     .sign = true}),
            R"({"body":"{\"id\":\"evt\"}","method":null,"headers":[],"sign":true})");
  EXPECT_EQ(encode_json(NewTestEvent{}), R"({"body":"","method":null,"headers":null,"sign":null})");
  // Headers are written as pairs, not as an object, so names that repeat or differ only in case
  // all survive in their order.
  EXPECT_EQ(encode_json(NewTestEvent{
                .body = "a\tb\n",
                .method = "PUT",
                .headers = std::vector<std::pair<std::string, std::string>>{
                    {"X-Dup", "1"}, {"x-dup", "2"}, {"X-Dup", "3 \"q\""}},
                .sign = false}),
            R"({"body":"a\tb\n","method":"PUT","headers":[["X-Dup","1"],["x-dup","2"],)"
            R"(["X-Dup","3 \"q\""]],"sign":false})");
}

}  // namespace
}  // namespace morvanta::records
