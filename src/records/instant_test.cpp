/*
 * Checks the JSON of temporary URLs in both directions: the two answers are decoded and the two
 * request bodies encoded. Answers are tried as objects and as arrays, and broken ones must give
 * the exact message and column in the tables. The rule that runs through the decoding tests is
 * that an optional field may be left out of an object, but still needs its place in an array.
 */
#include "records/instant.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

TEST(NewInstant, DestinationIsOptional) {
  // Three ways of saying there is no destination give the same result: the key is absent, its
  // value is null, or the fifth array element is null. The first text also carries an unknown key,
  // which is skipped.
  for (std::string_view text : {
           R"({"token":"it_1","url":"https://in.x.test/abc","view_url":"https://x.test/v/abc",)"
           R"("expires_at":"2024-05-02T12:00:00Z","captcha":false})",
           R"({"token":"it_1","url":"https://in.x.test/abc","view_url":"https://x.test/v/abc",)"
           R"("expires_at":"2024-05-02T12:00:00Z","destination_id":null})",
           R"(["it_1","https://in.x.test/abc","https://x.test/v/abc","2024-05-02T12:00:00Z",null])",
       }) {
    auto answer = decode_json<NewInstant>(text);
    EXPECT_EQ(answer.token, "it_1");
    EXPECT_EQ(answer.view_url, "https://x.test/v/abc");
    EXPECT_EQ(answer.expires_at.to_rfc3339(), "2024-05-02T12:00:00Z");
    EXPECT_EQ(answer.destination_id, std::nullopt);
  }
  EXPECT_EQ(decode_json<NewInstant>(R"(["t","u","v","2024-05-02T12:00:00Z","dst_9"])").destination_id,
            "dst_9");
}

class NewInstantFailure : public ::testing::TestWithParam<Case> {};
TEST_P(NewInstantFailure, Message) {
  EXPECT_EQ(read_error<NewInstant>(GetParam().text), GetParam().message);
}
// Where several keys are missing, the first in describe order is named: the first text lacks both
// `token` and `url`, and `token` is reported. A date without a time is a sound JSON string, so its
// "premature end of input" comes from parsing the timestamp and points at the string's closing
// quote, column 105. Four array elements are too few even though the absent fifth is optional.
INSTANTIATE_TEST_SUITE_P(Table, NewInstantFailure, ::testing::Values(
    Case{R"({"view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9"})",
         "missing field `token` at line 1 column 96"},
    Case{R"({"token":"it_1","url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":null,"destination_id":"dst_9"})",
         "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 97"},
    Case{R"({"token":"it_1","url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02","destination_id":"dst_9"})",
         "premature end of input at line 1 column 105"},
    Case{R"(["it_1","u","v","2024-05-02T12:00:00Z"])",
         "invalid length 4, expected struct NewInstant with 5 elements at line 1 column 39"},
    Case{R"("it_1")",
         "invalid type: string \"it_1\", expected struct NewInstant at line 1 column 6"}
));

TEST(InstantView, EventsAndTheirCountAreReadInFull) {
  // The count is signed and has no lower bound here, so -1 is read as it stands.
  auto view = decode_json<InstantView>(
      R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc",)"
      R"("expires_at":"2024-05-02T12:00:00Z","events":[],"events_left":-1})");
  EXPECT_EQ(view.destination_id, std::nullopt);
  EXPECT_TRUE(view.events.empty());
  EXPECT_EQ(view.events_left, -1);

  // The array form applies to the view alone; the event inside it is still an object. Its `id`
  // stands at the top level of that object but lands in the event's nested summary.
  view = decode_json<InstantView>(
      R"(["u","v","2024-05-02T12:00:00Z","dst_9",[{"id":"evt_1","source_id":"src_1",)"
      R"("received_at":"2024-05-01T12:00:00Z","status":"received","verification":"verified",)"
      R"("quarantined":false,"method":"POST","target":"/","size":0,"delivery_count":0,)"
      R"("delivered_count":0,"failed_attempt_count":0,"headers":[],"body":{"base64":""},)"
      R"("deliveries":[]}],0])");
  EXPECT_EQ(view.destination_id, "dst_9");
  ASSERT_EQ(view.events.size(), 1u);
  EXPECT_EQ(view.events[0].summary.id, "evt_1");
}

class InstantViewFailure : public ::testing::TestWithParam<Case> {};
TEST_P(InstantViewFailure, Message) {
  EXPECT_EQ(read_error<InstantView>(GetParam().text), GetParam().message);
}
// Errors inside an event carry the position within the whole text: the missing `id` is reported at
// column 187, the event's own closing brace, not the view's. The count must be written as an
// integer, so 2.0 is refused despite being whole, and 9223372036854775808 is one more than a
// signed 64-bit integer can hold. Leaving the destination out of an array shifts the events into
// its place, which gives "expected a string" at column 33.
INSTANTIATE_TEST_SUITE_P(Table, InstantViewFailure, ::testing::Values(
    Case{R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events":[]})",
         "missing field `events_left` at line 1 column 138"},
    Case{R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events_left":0})",
         "missing field `events` at line 1 column 142"},
    Case{R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events":null,"events_left":0})",
         "invalid type: null, expected a sequence at line 1 column 139"},
    Case{R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events":[[]],"events_left":0})",
         "invalid type: sequence, expected struct Event at line 1 column 137"},
    Case{R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events":[{"headers":[],"body":{"base64":""},"deliveries":[]}],"events_left":0})",
         "missing field `id` at line 1 column 187"},
    Case{R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events":[],"events_left":2.0})",
         "invalid type: floating point `2.0`, expected i64 at line 1 column 155"},
    Case{R"({"url":"https://in.x.test/abc","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events":[],"events_left":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 171"},
    Case{R"({"url":"a","url":"b","view_url":"https://x.test/v/abc","expires_at":"2024-05-02T12:00:00Z","destination_id":"dst_9","events":[],"events_left":0})",
         "duplicate field `url` at line 1 column 16"},
    Case{R"(["u","v","2024-05-02T12:00:00Z",[],0])",
         "invalid type: sequence, expected a string at line 1 column 33"},
    Case{R"(["u","v","2024-05-02T12:00:00Z",null,[]])",
         "invalid length 5, expected struct InstantView with 6 elements at line 1 column 40"}
));

TEST(InstantBodies, Written) {
  // A default request still writes `cli`, as true; only the empty token is dropped, rather than
  // written as null.
  EXPECT_EQ(encode_json(InstantRequest{}), R"({"cli":true})");
  // A false `cli` is written too, and keys come out in describe order. Exact string comparison
  // also pins the lack of spaces.
  EXPECT_EQ(encode_json(InstantRequest{.turnstile_token = "tt", .cli = false}),
            R"({"turnstile_token":"tt","cli":false})");
  EXPECT_EQ(encode_json(InstantViewRequest{.token = "it_1"}), R"({"token":"it_1"})");
}

}  // namespace
}  // namespace morvanta::records
