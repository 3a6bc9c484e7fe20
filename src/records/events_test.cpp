/*
 * Pins down the JSON text that event records are read from and written to, and the message and
 * position given for refused input. One shared summary text is read directly as a summary, placed
 * twice in a page, and extended by a helper with an event's own keys to make a full event. Success
 * tests decode a text, check chosen fields and often compare the whole encoded result, while
 * failure tests run tables of input and expected message through one parameterised fixture per
 * record type. The messages carry line and column, so a single added character in an input can
 * change what is expected. The tests share only constants and can run in any order.
 */
#include "records/events.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

// Holds all seventeen keys in the order describe lists them, without spaces and with the time
// already in UTC, because tests compare encoder output with this text byte for byte. It must end
// in the closing brace: event_text and the minimal event test drop the last character to append
// more keys. The failure tables do not use this constant but spell the same object out, so a
// change here does not reach them.
constexpr std::string_view kSummary =
    R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z",)"
    R"("status":"delivered","event_type":"charge.succeeded","verification":"verified",)"
    R"("verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1",)"
    R"("content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,)"
    R"("failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})";

// Reads the summary on its own, not as part of an event, so each value is converted at the place
// where it stands in the text.
TEST(EventSummary, RoundTripsEveryKey) {
  auto s = decode_json<EventSummary>(kSummary);
  EXPECT_EQ(s.status, EventStatus::delivered);
  // event_type is an optional, and an empty optional compares unequal to any string, so this
  // checks both that a value is there and that it is the right one. The same holds for
  // last_error_status below.
  EXPECT_EQ(s.event_type, "charge.succeeded");
  EXPECT_EQ(s.size, 17);
  EXPECT_EQ(s.last_error_status, 504);
  // Covers the keys that have no check of their own above: a dropped, renamed or reordered key, or
  // an added space, makes the texts differ. The explicit null of verification_reason has to come
  // back as null too.
  EXPECT_EQ(encode_json(s), kSummary);
}

// Leaves out event_type, verification_reason, content_type, last_error_kind and last_error_status,
// the five optionals. Absence is accepted for them without any marking in describe, whereas a
// missing plain member such as size is refused in the table further down.
TEST(EventSummary, AbsentOptionalsAreWrittenAsNull) {
  // Several lenient readings are packed into one input. The status is an object whose single key
  // names the variant, with null as its content. The unknown key extra is skipped together with
  // its nested arrays and objects. size takes the lowest 32-bit value and delivery_count the
  // highest 64-bit one, and failed_attempt_count accepts -1, so reading puts no lower bound of
  // zero on size or on that count.
  auto s = decode_json<EventSummary>(
      R"({"id":"e","source_id":"s","received_at":"2024-05-01T12:00:00.5+02:00","status":{"failed":null},)"
      R"("verification":"not_configured","quarantined":true,"method":"GET","target":"/",)"
      R"("size":-2147483648,"delivery_count":9223372036854775807,"delivered_count":0,)"
      R"("failed_attempt_count":-1,"extra":[{"a":1},{"b":[]}]})");
  // The output is normalised, not an echo of the input. 12:00:00.5 at offset +02:00 becomes
  // 10:00:00.500Z, two hours earlier in UTC and with the fraction filled to three digits. The
  // object form of the status becomes the plain string, extra is gone, and the five absent keys
  // appear as null in their declared places.
  EXPECT_EQ(encode_json(s),
            R"({"id":"e","source_id":"s","received_at":"2024-05-01T10:00:00.500Z","status":"failed",)"
            R"("event_type":null,"verification":"not_configured","verification_reason":null,)"
            R"("quarantined":true,"method":"GET","target":"/","content_type":null,"size":-2147483648,)"
            R"("delivery_count":9223372036854775807,"delivered_count":0,"failed_attempt_count":-1,)"
            R"("last_error_kind":null,"last_error_status":null})");
}

// A summary may also come as an array, where position replaces the key. The positions follow the
// order of the keys in describe, so moving a key there changes the meaning of such input as well
// as the order of the output.
TEST(EventSummary, ArrayFormOfSeventeen) {
  // Optionals keep their places here and have to be given as null, even the last two: with sixteen
  // elements the input is refused, as the table below shows. The word failed in sixth place is
  // read as a VerificationStatus, since the position decides which enumeration's names apply.
  // 2147483647 is the highest size that fits, one below the value refused in the table.
  auto s = decode_json<EventSummary>(
      R"(["evt_1","src_1","2024-05-01T12:00:00Z","pending",null,"failed","bad signature",false,)"
      R"("POST","/",null,2147483647,0,0,0,null,null])");
  EXPECT_EQ(s.status, EventStatus::pending);
  EXPECT_EQ(s.verification, VerificationStatus::failed);
  EXPECT_EQ(s.verification_reason, "bad signature");
  EXPECT_EQ(s.size, 2147483647);
}

// describe hands over names alone, so they pair with the enumerators by position and both lists
// must keep the same order. Checking the first and last EventStatus and the middle
// VerificationStatus catches a list that has shifted. Both enumerations have a name failed, at
// index 3 in one and index 2 in the other.
TEST(EventSummary, StatusNames) {
  EXPECT_EQ(event_status_to_value(EventStatus::received), "received");
  EXPECT_EQ(event_status_to_value(EventStatus::failed), "failed");
  EXPECT_EQ(verification_status_to_value(VerificationStatus::not_configured), "not_configured");
}

// Carries one Case, an input text with the message expected for it. The fixture needs no state of
// its own, and it is a separate type because the record to read is fixed in the test body, not in
// the Case.
class EventSummaryFailure : public ::testing::TestWithParam<Case> {};
// The column is that of the last character read when the fault is noticed. A number or string of
// the wrong kind is reported at its end: 3.0 fills columns 277 to 279 and fails at 279. A repeated
// key fails at the closing quote of its second appearance, column 18 for id. A missing key shows
// only at the closing brace, so without the ten characters of size and its comma the 395-character
// text fails at 385.
TEST_P(EventSummaryFailure, Message) {
  EXPECT_EQ(read_error<EventSummary>(GetParam().text), GetParam().message);
}
// Each input differs from a valid summary in one respect, except where size and id are both
// missing: there id is named, as it is declared first. Numbers are not coerced, so 3.0 and 1e2 are
// refused although both are whole, and the latter is reported as 100.0. Variant names are matched
// with case. In the array form a short input fails at its closing bracket, while an eighteenth
// element fails as trailing characters at the element itself. GoogleTest numbers the cases by
// position, so inserting one renames those after it.
INSTANTIATE_TEST_SUITE_P(Table, EventSummaryFailure, ::testing::Values(
    Case{R"({"id":"evt_1","id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "duplicate field `id` at line 1 column 18"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "missing field `size` at line 1 column 385"},
    Case{R"({"source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "missing field `id` at line 1 column 372"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":2147483648,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 286"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":-2147483649,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 287"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":9223372036854775808,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 315"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":3.0,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "invalid type: floating point `3.0`, expected i32 at line 1 column 279"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":1e2,"last_error_kind":"timeout","last_error_status":504})",
         "invalid type: floating point `100.0`, expected i64 at line 1 column 344"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":"504"})",
         "invalid type: string \"504\", expected i32 at line 1 column 396"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"dead","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "unknown variant `dead`, expected one of `received`, `pending`, `delivered`, `failed` at line 1 column 86"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"Delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "unknown variant `Delivered`, expected one of `received`, `pending`, `delivered`, `failed` at line 1 column 91"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":0,"event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "expected value at line 1 column 81"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"skipped","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "unknown variant `skipped`, expected one of `verified`, `not_configured`, `failed` at line 1 column 148"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "premature end of input at line 1 column 60"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z x","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "trailing input at line 1 column 72"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00+24:00","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "input is out of range at line 1 column 75"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":null,"target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "invalid type: null, expected a string at line 1 column 210"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":"no","method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504})",
         "invalid type: string \"no\", expected a boolean at line 1 column 195"},
    Case{R"(["evt_1","src_1","2024-05-01T12:00:00Z","delivered",null,"verified",null,false,"POST","/",null,0,0,0,0,null])",
         "invalid length 16, expected struct EventSummary with 17 elements at line 1 column 108"},
    Case{R"(["evt_1","src_1","2024-05-01T12:00:00Z","delivered",null,"verified",null,false,"POST","/",null,0,0,0,0,null,null,1])",
         "trailing characters at line 1 column 114"}
));

// data must be present but may be empty, while a page without next_cursor reads the same as one
// with null. The array form takes both elements in declared order.
TEST(EventPage, Forms) {
  auto page = decode_json<EventPage>(R"({"data": []})");
  EXPECT_TRUE(page.data.empty());
  EXPECT_EQ(page.next_cursor, std::nullopt);
  page = decode_json<EventPage>("[[], null]");
  EXPECT_TRUE(page.data.empty());
  EXPECT_EQ(page.next_cursor, std::nullopt);
  // Puts next_cursor before data to show that keys are matched by name. The views are turned into
  // std::string first because the pieces are joined with the string operator+.
  page = decode_json<EventPage>(std::string(R"({"next_cursor":"c2","data":[)") +
                                std::string(kSummary) + "," + std::string(kSummary) + "]}");
  // The same summary stands in the page twice and both are kept, so ids are not checked for
  // duplicates while reading.
  EXPECT_EQ(page.data.size(), 2u);
  EXPECT_EQ(page.next_cursor, "c2");
}

// Separate from the summary fixture so that the page is the outermost record, which is what
// decides the names and columns in the messages.
class EventPageFailure : public ::testing::TestWithParam<Case> {};
TEST_P(EventPageFailure, Message) {
  EXPECT_EQ(read_error<EventPage>(GetParam().text), GetParam().message);
}
// A fault inside a listed summary is reported with the summary's own message, without naming data
// or the index. Its column counts from the start of the whole text: nine characters of page before
// the summary, and sixteen fewer for the missing method, turn 395 into 388, the inner closing
// brace. The array form needs next_cursor written out, so a lone empty list has length 1 and
// fails. A bare string matches neither form.
INSTANTIATE_TEST_SUITE_P(Table, EventPageFailure, ::testing::Values(
    Case{R"({"next_cursor":"c2"})",
         "missing field `data` at line 1 column 20"},
    Case{R"({"data":null})",
         "invalid type: null, expected a sequence at line 1 column 12"},
    Case{R"({"data":[{"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504}]})",
         "missing field `method` at line 1 column 388"},
    Case{R"([[]])",
         "invalid length 1, expected struct EventPage with 2 elements at line 1 column 4"},
    Case{R"("c2")",
         "invalid type: string \"c2\", expected struct EventPage at line 1 column 4"}
));

// The summary keys, then the event's own, as the service answers.
std::string event_text(std::string_view own) {
  // Removes the summary's closing brace so that further members can follow in the same object; an
  // event has no nested summary key. The comma is added unconditionally, so own must hold at least
  // one member: an empty one would leave a comma before the brace, which is not valid JSON. own is
  // pasted in unchecked and may contain white space.
  std::string text(kSummary);
  text.pop_back();
  return text + "," + std::string(own) + "}";
}

// headers, body and deliveries are the own keys that must be given; the rest of the event's own
// keys may be left out. The unknown key cluster is dropped even though it stands beside keys that
// are held back for the summary.
TEST(Event, MinimalEventGetsDefaultsAndWritesAllKeys) {
  auto event = decode_json<Event>(event_text(
      R"("headers":[{"name":"Content-Type","value":"application/json"}],)"
      R"("body":{"base64":"e30="},"deliveries":[],"cluster":{"x":[1,2]})"));
  EXPECT_EQ(event.summary.id, "evt_1");
  // An absent list and an absent optional come out differently: search_fields is written as an
  // empty array, but sender_ip as null. A reader of the output can therefore go through
  // search_fields without a null check.
  EXPECT_TRUE(event.search_fields.empty());
  EXPECT_EQ(event.sender_ip, std::nullopt);
  // text and base64 are independent members: leaving out text neither fails nor gets filled from
  // base64, and base64 is written back just as it came.
  EXPECT_EQ(event.body.text, std::nullopt);
  std::string summary(kSummary);
  summary.pop_back();
  // The summary keys come first because describe lists the flattened summary before the event's
  // own keys. Cutting the brace off a copy of the constant gives that opening part, so only the
  // own keys are spelled out here.
  EXPECT_EQ(encode_json(event),
            summary + R"(,"headers":[{"name":"Content-Type","value":"application/json"}],)"
                      R"("body":{"text":null,"base64":"e30="},"sender_ip":null,"request_id":null,)"
                      R"("parent_request_id":null,"resent_from":null,"search_fields":[],"deliveries":[]})");
}

// Summary keys and own keys may be mixed in any order, since those that belong to the summary are
// set aside until the object ends. Headers, body and one search field are given as arrays here, so
// the short form also works inside an event, and can be mixed with objects in one list.
TEST(Event, KeyOrderDoesNotMatter) {
  std::string forward = event_text(
      R"("headers":[["X-A","1"],["x-a","2"]],"body":["{}","e30="],"sender_ip":"203.0.113.9",)"
      R"("request_id":"req_1","parent_request_id":null,"resent_from":"evt_0",)"
      R"("search_fields":[{"name":"customer","value":"cus_1"},["amount","5"]],"deliveries":[])");
  // The same members, last to first.
  auto members = json::parse(forward).as_object();
  // Starts with the opening brace, so a size above 1 means that a member has already been written
  // and a comma is due. Keys go through json::write as well, which supplies their quotes and
  // escapes. Only the outermost members are reversed; nested values are written whole, so the
  // element order of the lists stays the same in both texts.
  std::string reversed = "{";
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (reversed.size() > 1) reversed += ",";
    reversed += json::write(json::Value(it->first)) + ":" + json::write(it->second);
  }
  reversed += "}";
  std::string a = encode_json(decode_json<Event>(forward));
  // Compares encoded texts, which avoids the need for an equality operator on Event and takes in
  // each key that is written.
  EXPECT_EQ(a, encode_json(decode_json<Event>(reversed)));
  // Array input is written back as objects with keys. X-A and x-a stay two entries in the order
  // given: headers are a list, so names differing only in case are neither merged nor sorted.
  EXPECT_NE(a.find(R"("headers":[{"name":"X-A","value":"1"},{"name":"x-a","value":"2"}])"),
            std::string::npos);
  // The same conversion holds for search_fields, whose value 5 stays a string.
  EXPECT_NE(a.find(R"("search_fields":[{"name":"customer","value":"cus_1"},{"name":"amount","value":"5"}])"),
            std::string::npos);
  // Index 1 is directly after the opening brace, so id is the first key written, whatever came
  // first in the input.
  EXPECT_EQ(a.find(R"("id")"), 1u);
}

// Inside an event the status is converted from a held value, not straight from the text. The
// single-key object form has to work on that path too, here with an empty object as content where
// the direct summary test uses null.
TEST(Event, HeldSummaryEnumerationsTakeAnEmptyObject) {
  std::string text = event_text(R"("headers":[],"body":{"base64":""},"deliveries":[])");
  // 11 is the length of delivered with its two quotes. The search includes the closing quote, so
  // it finds the status value and cannot stop at delivered_count.
  text.replace(text.find(R"("delivered")"), 11, R"({"pending":{}})");
  EXPECT_EQ(decode_json<Event>(text).summary.status, EventStatus::pending);
}

// An event may not be written as an array, but a list of events is one, and each element then has
// to be an object. Held summary keys must not carry over from one element to the next, or the
// second event would have its keys twice.
TEST(Event, Lists) {
  std::string one = event_text(R"("headers":[],"body":{"base64":""},"deliveries":[])");
  EXPECT_EQ(decode_json<std::vector<Event>>("[" + one + "," + one + "]").size(), 2u);
}

// Event needs its own table because flattening changes when summary faults are found, and so which
// fault wins and which column is reported.
class EventFailure : public ::testing::TestWithParam<Case> {};
// A valid text here has 511 characters. A wrong status in it is reported at the closing brace, not
// at the value: dead is five characters shorter than delivered, which gives 506, where the same
// word in a plain summary fails at 86. Faults in the event's own keys keep their real place, such
// as 409 for headers given as null.
TEST_P(EventFailure, Message) { EXPECT_EQ(read_error<Event>(GetParam().text), GetParam().message); }
// The order of faults matters here. With size as a string and headers missing, the message names
// headers; once headers is there, the string size is reported. A second deliveries fails at once
// at 523, but a second status only at the final brace, 532. A held value also gives other wording:
// a number as status is an integer of invalid type here, but just an expected value in a plain
// summary. search_fields fails in place at 112 even when it stands between summary keys.
INSTANTIATE_TEST_SUITE_P(Table, EventFailure, ::testing::Values(
    Case{R"([{"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]}])",
         "invalid type: sequence, expected struct Event at line 1 column 1"},
    Case{R"({"source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "missing field `headers` at line 1 column 435"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}]})",
         "missing field `body` at line 1 column 458"},
    Case{R"({"source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "missing field `id` at line 1 column 498"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":"17","delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "missing field `headers` at line 1 column 450"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":"17","delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "invalid type: string \"17\", expected i32 at line 1 column 513"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[],"deliveries":[]})",
         "duplicate field `deliveries` at line 1 column 523"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "duplicate field `status` at line 1 column 532"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","search_fields":null,"event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "invalid type: null, expected a sequence at line 1 column 112"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":null,"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "invalid type: null, expected a sequence at line 1 column 409"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[["Content-Type"]],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "invalid length 1, expected struct Header with 2 elements at line 1 column 422"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"A"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "missing field `value` at line 1 column 418"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}"},"deliveries":[]})",
         "missing field `base64` at line 1 column 478"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","search_fields":[["customer"]],"event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "invalid length 1, expected struct SearchField with 2 elements at line 1 column 121"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"dead","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "unknown variant `dead`, expected one of `received`, `pending`, `delivered`, `failed` at line 1 column 506"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":{},"event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "invalid value: map, expected map with a single key at line 1 column 502"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":7,"event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[]})",
         "invalid type: integer `7`, expected string or map at line 1 column 501"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[null]})",
         "invalid type: null, expected struct Delivery at line 1 column 513"},
    Case{R"({"id":"evt_1","source_id":"src_1","received_at":"2024-05-01T12:00:00Z","status":"delivered","event_type":"charge.succeeded","verification":"verified","verification_reason":null,"quarantined":false,"method":"POST","target":"/hooks?x=1","content_type":"application/json","size":17,"delivery_count":2,"delivered_count":1,"failed_attempt_count":3,"last_error_kind":"timeout","last_error_status":504,"headers":[{"name":"Content-Type","value":"application/json"}],"body":{"text":"{}","base64":"e30="},"deliveries":[{"id":"dlv_1"}]})",
         "missing field `destination_id` at line 1 column 523"}
));

// Follows one event with a delivery, an attempt and an error through to indented output, so that
// the nested records' null keys and key order are covered as well as the event's own.
TEST(Event, PrettyOutputOfAFullEvent) {
  // The line breaks and indentation inside the appended members are plain JSON white space and
  // leave no trace in the result. The literal is raw, so its backslashes reach the JSON reader as
  // escapes. The delivery's status is Delivered with a capital, a spelling the event's own status
  // refuses.
  auto event = decode_json<Event>(event_text(R"(
    "headers": [{"name": "Stripe-Signature", "value": "t=1,v1=ab"}],
    "body": {"text": "{\"a\":\"é\\n\"}", "base64": "eyJhIjoiw6lcbiJ9"},
    "request_id": "req_1",
    "search_fields": [],
    "deliveries": [{
      "id": "dlv_1", "destination_id": "dst_1", "status": "Delivered",
      "created_at": "2024-05-01T12:00:00Z", "updated_at": "2024-05-01T12:00:01.120500Z",
      "attempts": [{"number": 1, "started_at": "2024-05-01T14:00:00+02:00", "duration_ms": 12,
                    "error": {"kind": "timeout", "message": "m", "hint": "h", "fault": "f",
                              "outcome": "o"}}]
    }])"));
  // Each level is indented by two spaces, an empty list stays on one line, and no line break
  // follows the last brace. The attempt's start at 14:00 with offset +02:00 is written as 12:00
  // UTC. The fraction .120500 keeps its six digits, trailing zeros included. The accented letter
  // is written as it is, while quotes and the line break inside text are escaped again. The lines
  // of this literal must stay at the left margin, since their spaces are part of the comparison.
  EXPECT_EQ(encode_json_pretty(event), R"({
  "id": "evt_1",
  "source_id": "src_1",
  "received_at": "2024-05-01T12:00:00Z",
  "status": "delivered",
  "event_type": "charge.succeeded",
  "verification": "verified",
  "verification_reason": null,
  "quarantined": false,
  "method": "POST",
  "target": "/hooks?x=1",
  "content_type": "application/json",
  "size": 17,
  "delivery_count": 2,
  "delivered_count": 1,
  "failed_attempt_count": 3,
  "last_error_kind": "timeout",
  "last_error_status": 504,
  "headers": [
    {
      "name": "Stripe-Signature",
      "value": "t=1,v1=ab"
    }
  ],
  "body": {
    "text": "{\"a\":\"é\\n\"}",
    "base64": "eyJhIjoiw6lcbiJ9"
  },
  "sender_ip": null,
  "request_id": "req_1",
  "parent_request_id": null,
  "resent_from": null,
  "search_fields": [],
  "deliveries": [
    {
      "id": "dlv_1",
      "destination_id": "dst_1",
      "connection_id": null,
      "destination_name": null,
      "status": "Delivered",
      "created_at": "2024-05-01T12:00:00Z",
      "updated_at": "2024-05-01T12:00:01.120500Z",
      "attempts": [
        {
          "number": 1,
          "started_at": "2024-05-01T12:00:00Z",
          "duration_ms": 12,
          "status_code": null,
          "remote_ip": null,
          "error": {
            "kind": "timeout",
            "phase": null,
            "message": "m",
            "hint": "h",
            "fault": "f",
            "outcome": "o"
          }
        }
      ]
    }
  ]
})");
}

// Covers a list as the outermost value, where the summaries sit one level deeper than in a single
// event.
TEST(EventSummary, PrettyListOutput) {
  // An empty list has no inner line break, so it takes the same short form as an empty list inside
  // a record.
  EXPECT_EQ(encode_json_pretty(std::vector<EventSummary>{}), "[]");
  std::string text =
      encode_json_pretty(std::vector<EventSummary>{decode_json<EventSummary>(kSummary)});
  // Checks only the two ends of the text, as the keys between them are covered elsewhere. 25 is
  // the length of the expected opening up to the line break after the id, and must be changed
  // along with it.
  EXPECT_EQ(text.substr(0, 25), "[\n  {\n    \"id\": \"evt_1\",\n");
  // 34 is the length of the expected ending: four spaces of indentation, the last key and its
  // value, then the two closing lines. It shows that no comma follows the last key or the only
  // element, and that the text ends at the bracket.
  EXPECT_EQ(text.substr(text.size() - 34), "    \"last_error_status\": 504\n  }\n]");
}

}  // namespace
}  // namespace morvanta::records
