/*
 * Checks that attempts and deliveries survive a read followed by a write, in both the object form
 * and the array form, and that bad texts fail with an exact message. Most successful cases decode
 * a text, encode the result and compare it with one canonical output: declared key order, no
 * spaces, nones as null, times in UTC. The failure tables feed read_error one text per row and
 * compare the whole message, so a change in the reader's wording or column counting shows up here.
 */
#include "records/deliveries.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

// Three spellings of one attempt: optional keys left out, one of them null beside an undeclared
// nested key, and the array form with nulls. They must give the same value and the same output.
TEST(Attempt, OptionalKeysAreAbsentAndWrittenAsNull) {
  for (std::string_view text : {
           R"({"number": 1, "started_at": "2024-05-01T12:00:00Z", "duration_ms": 12})",
           R"({"number": 1, "started_at": "2024-05-01T12:00:00Z", "duration_ms": 12, "error": null,)"
           R"( "trace": {"spans": [1, 2]}})",
           R"([1, "2024-05-01T12:00:00Z", 12, null, null, null])",
       }) {
    // Adds the current text to any failure reported in this pass, as the checks below are the same
    // for each spelling.
    SCOPED_TRACE(text);
    auto a = decode_json<Attempt>(text);
    EXPECT_EQ(a.number, 1);
    EXPECT_EQ(a.status_code, std::nullopt);
    EXPECT_EQ(a.error, std::nullopt);
    EXPECT_EQ(encode_json(a),
              R"({"number":1,"started_at":"2024-05-01T12:00:00Z","duration_ms":12,)"
              R"("status_code":null,"remote_ip":null,"error":null})");
  }
}

TEST(Attempt, FullAttemptInBothForms) {
  // One expected text serves both forms. `number` is the largest 32-bit signed value, 2147483647,
  // and the negative duration shows that no range narrower than the type's is applied.
  const char* expected =
      R"({"number":2147483647,"started_at":"2024-05-01T10:00:00Z","duration_ms":-5,)"
      R"("status_code":503,"remote_ip":"192.0.2.1","error":{"kind":"http_status",)"
      R"("phase":null,"message":"m","hint":"h","fault":"destination","outcome":"retry"}})";
  // The keys arrive in reverse order, the error lacks `phase` and carries an undeclared `x`, yet
  // the output is in declared order with `phase` as null. The time 12:00 at offset +02:00 is 10:00
  // in UTC, which is how it is written.
  EXPECT_EQ(encode_json(decode_json<Attempt>(
                R"({"error": {"outcome": "retry", "fault": "destination", "hint": "h", "message": "m",)"
                R"( "kind": "http_status", "x": 1}, "remote_ip": "192.0.2.1", "status_code": 503,)"
                R"( "duration_ms": -5, "started_at": "2024-05-01T12:00:00+02:00", "number": 2147483647})")),
            expected);
  // Forms nest: the sixth element is the error, itself an array, where `phase` can't be skipped
  // and needs its null.
  EXPECT_EQ(encode_json(decode_json<Attempt>(
                R"([2147483647, "2024-05-01T10:00:00Z", -5, 503, "192.0.2.1",)"
                R"( ["http_status", null, "m", "h", "destination", "retry"]])")),
            expected);
}

// Fractions are written in groups of three digits: none, 3, 6 or 9. So .1205, which needs four, is
// padded to .120500, .120 keeps its trailing zero, and a fraction of nine zeros disappears.
TEST(Attempt, TimesAreWrittenWithTheFewestFractionDigits) {
  struct Row {
    const char* read;
    const char* written;
  };
  for (const Row& row : {
           Row{"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
           Row{"2024-05-01T12:00:00.120Z", "2024-05-01T12:00:00.120Z"},
           Row{"2024-05-01T12:00:00.1205Z", "2024-05-01T12:00:00.120500Z"},
           Row{"2024-05-01T12:00:00.000000001Z", "2024-05-01T12:00:00.000000001Z"},
           Row{"2024-05-01T12:00:00.000000000Z", "2024-05-01T12:00:00Z"},
       }) {
    // The array form keeps the wrapper short; the time under test is its second element.
    std::string text = std::string(R"([1,")") + row.read + R"(",0,null,null,null])";
    EXPECT_EQ(decode_json<Attempt>(text).started_at.to_rfc3339(), row.written) << text;
  }
}

class AttemptFailure : public ::testing::TestWithParam<Case> {};
// The whole message is compared, so each row fixes the wording, the order in which errors are
// found and the column.
TEST_P(AttemptFailure, Message) {
  EXPECT_EQ(read_error<Attempt>(GetParam().text), GetParam().message);
}
// A wrong value is reported at its last character: 10 characters precede 2147483648 and its 10
// digits end at column 20. An array that is too short fails with its length at the closing
// bracket, but one that is too long fails as trailing characters at the first extra element, here
// the 7 at column 45. An error inside the nested `error` object is placed at that object's own
// end, column 131, not at the end of the attempt.
INSTANTIATE_TEST_SUITE_P(Table, AttemptFailure, ::testing::Values(
    Case{R"({"number":1,"number":1,"started_at":"2024-05-01T12:00:00Z","duration_ms":12})",
         "duplicate field `number` at line 1 column 20"},
    Case{R"({"number":2147483648,"started_at":"2024-05-01T12:00:00Z","duration_ms":12})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 20"},
    Case{R"({"number":1.0,"started_at":"2024-05-01T12:00:00Z","duration_ms":12})",
         "invalid type: floating point `1.0`, expected i32 at line 1 column 13"},
    Case{R"({"number":"1","started_at":"2024-05-01T12:00:00Z","duration_ms":12})",
         "invalid type: string \"1\", expected i32 at line 1 column 13"},
    Case{R"({"number":1,"started_at":"2024-05-01T12:00:00Z","duration_ms":null})",
         "invalid type: null, expected i32 at line 1 column 66"},
    Case{R"({"number":1,"duration_ms":12})",
         "missing field `started_at` at line 1 column 29"},
    Case{R"({"number":1,"started_at":1714564800.5,"duration_ms":12})",
         "invalid type: floating point `1714564800.5`, expected an RFC 3339 formatted date and time string at line 1 column 37"},
    Case{R"([1,"2024-05-01T12:00:00Z",12,null,null])",
         "invalid length 5, expected struct Attempt with 6 elements at line 1 column 39"},
    Case{R"([1,"2024-05-01T12:00:00Z",12,null,null,null,7])",
         "trailing characters at line 1 column 45"},
    Case{R"({"number":1,"started_at":"2024-05-01T12:00:00Z","duration_ms":12,"error":{"kind":"timeout","message":"m","fault":"f","outcome":"o"}})",
         "missing field `hint` at line 1 column 131"},
    Case{R"({"number":1,"started_at":"2024-05-01T12:00:00Z","duration_ms":12,"error":"timeout"})",
         "invalid type: string \"timeout\", expected struct AttemptError at line 1 column 82"},
    Case{R"({"number":1,"started_at":"2024-05-01T12:00:00Z","duration_ms":12,"error":["k",null,"m","h","f"]})",
         "invalid length 5, expected struct AttemptError with 6 elements at line 1 column 95"}
));

TEST(Delivery, StatusIsFreeTextAndOptionalsAreWrittenAsNull) {
  // The undeclared `extra` is skipped whatever its nesting, and the status with its spaces and
  // capitals must come back unchanged.
  auto d = decode_json<Delivery>(
      R"({"id":"dlv_1","destination_id":"dst_1","status":"Held Back - manual","extra":{"a":[{}]},)"
      R"("created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z","attempts":[]})");
  EXPECT_EQ(encode_json(d),
            R"({"id":"dlv_1","destination_id":"dst_1","connection_id":null,"destination_name":null,)"
            R"("status":"Held Back - manual","created_at":"2024-05-01T12:00:00Z",)"
            R"("updated_at":"2024-05-01T12:00:00Z","attempts":[]})");
  d = decode_json<Delivery>(
      R"(["dlv_2","dst_1","con_1","Web","dead","2024-05-01T12:00:00Z","2024-05-01T12:00:00Z",)"
      R"([[1,"2024-05-01T12:00:00Z",3,null,null,null],[2,"2024-05-01T12:00:00Z",4,200,null,null]]])");
  EXPECT_EQ(d.connection_id, "con_1");
  // Guards the index below; a shorter list would be read out of bounds.
  ASSERT_EQ(d.attempts.size(), 2u);
  EXPECT_EQ(d.attempts[1].status_code, 200);
}

class DeliveryFailure : public ::testing::TestWithParam<Case> {};
TEST_P(DeliveryFailure, Message) {
  EXPECT_EQ(read_error<Delivery>(GetParam().text), GetParam().message);
}
// Optional keys are missing from several rows on purpose, since their absence must not hide the
// error under test. In the row with two attempts the first is complete, and the second lacks
// `started_at`; column 222 is the brace closing that second attempt. A null is refused for
// `attempts` and `status` even though the optional members accept it.
INSTANTIATE_TEST_SUITE_P(Table, DeliveryFailure, ::testing::Values(
    Case{R"({"id":"dlv_1","destination_id":"dst_1","status":"delivered","created_at":"2024-05-01T12:00:00Z","attempts":[]})",
         "missing field `updated_at` at line 1 column 110"},
    Case{R"({"id":"dlv_1","destination_id":"dst_1","status":"delivered","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z","attempts":null})",
         "invalid type: null, expected a sequence at line 1 column 147"},
    Case{R"({"id":"dlv_1","destination_id":"dst_1","status":"delivered","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "missing field `attempts` at line 1 column 132"},
    Case{R"({"id":"dlv_1","destination_id":"dst_1","status":"delivered","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z","attempts":[{"number":1,"started_at":"2024-05-01T12:00:00Z","duration_ms":12},{"number":2}]})",
         "missing field `started_at` at line 1 column 222"},
    Case{R"({"id":"dlv_1","destination_id":"dst_1","status":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z","attempts":[]})",
         "invalid type: null, expected a string at line 1 column 52"},
    Case{R"(null)",
         "invalid type: null, expected struct Delivery at line 1 column 4"},
    Case{R"(["dlv_1","dst_1",null,null,"ok","2024-05-01T12:00:00Z","2024-05-01T12:00:00Z"])",
         "invalid length 7, expected struct Delivery with 8 elements at line 1 column 78"}
));

}  // namespace
}  // namespace morvanta::records
