#include "records/relay.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "records/phoenix.hpp"
#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;

std::string push_error(std::string_view frame_payload) {
  try {
    (void)read_push(json::parse(frame_payload));
  } catch (const Error& e) {
    return e.what();
  }
  return "read";
}

std::string refused_error_text(std::string_view frame_payload) {
  try {
    (void)read_refused(json::parse(frame_payload));
  } catch (const Error& e) {
    return e.what();
  }
  return "read";
}

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(Push, OnlyIdMethodAndPathAreRequired) {
  auto push = read_push(json::parse(R"({"id":"rq_1","method":"POST","path":"/hooks"})"));
  EXPECT_EQ(push.request.id, "rq_1");
  EXPECT_EQ(push.request.method, "POST");
  EXPECT_EQ(push.request.path, "/hooks");
  EXPECT_EQ(push.request.query, "");
  EXPECT_TRUE(push.request.headers.empty());
  EXPECT_EQ(push.request.body, "");
  EXPECT_FALSE(push.event_id || push.source_id || push.event_type);
  EXPECT_EQ(push.attempt, 1u);
}

TEST(Push, ReadsEveryMemberInAnyOrder) {
  auto push = read_push(json::parse(R"({
    "attempt": 3, "event_type": null, "body": "e30=", "source_id": "src_1",
    "headers": [["X-A", "1"], ["X-B", "2"], ["X-B", "3"]], "query": "a=1&b=2",
    "event_id": "evt_1", "path": "/p", "method": "PUT", "id": "rq_2",
    "trace": {"anything": [null, 1.5]}})"));
  EXPECT_EQ(push.attempt, 3u);
  EXPECT_EQ(push.event_type, std::nullopt);
  EXPECT_EQ(push.event_id, "evt_1");
  EXPECT_EQ(push.source_id, "src_1");
  EXPECT_EQ(push.request.query, "a=1&b=2");
  EXPECT_EQ(push.request.body, "e30=");
  EXPECT_EQ(push.request.headers, (Headers{{"X-A", "1"}, {"X-B", "2"}, {"X-B", "3"}}));
}

TEST(Push, TheLastOfARepeatedKeyWinsInTheParsedFrame) {
  auto push = read_push(json::parse(
      R"({"id":"first","method":"GET","path":"/","id":"second","attempt":2,"attempt":0})"));
  EXPECT_EQ(push.request.id, "second");
  EXPECT_EQ(push.attempt, 0u);
}

class PushFailure : public ::testing::TestWithParam<Case> {};
TEST_P(PushFailure, Message) { EXPECT_EQ(push_error(GetParam().text), GetParam().message); }
INSTANTIATE_TEST_SUITE_P(Table, PushFailure, ::testing::Values(
    Case{R"({"id":"r","path":"/"})", "missing field `method`"},
    Case{R"({"path":"/"})", "missing field `id`"},
    Case{R"({"event_id":"e","attempt":2})", "missing field `id`"},
    Case{R"({"id":"r","method":"GET"})", "missing field `path`"},
    Case{R"({"id":null,"method":"GET","path":"/"})", "invalid type: null, expected a string"},
    Case{R"({"id":"r","method":"GET","path":"/","query":null})", "invalid type: null, expected a string"},
    Case{R"({"id":"r","method":"GET","path":"/","body":5})", "invalid type: integer `5`, expected a string"},
    Case{R"({"id":"r","method":"GET","path":"/","headers":null})", "invalid type: null, expected a sequence"},
    Case{R"({"id":"r","method":"GET","path":"/","headers":[["a"]]})",
         "invalid length 1, expected a tuple of size 2"},
    Case{R"({"id":"r","method":"GET","path":"/","headers":[["a","b","c"]]})",
         "invalid length 3, expected fewer elements in array"},
    Case{R"({"id":"r","method":"GET","path":"/","headers":[{"a":"b"}]})",
         "invalid type: map, expected a tuple of size 2"},
    Case{R"({"id":"r","method":"GET","path":"/","headers":[["a",1]]})",
         "invalid type: integer `1`, expected a string"},
    Case{R"({"id":"r","method":"GET","path":"/","event_id":7})",
         "invalid type: integer `7`, expected a string"},
    Case{R"({"id":"r","method":"GET","path":"/","attempt":-1})",
         "invalid value: integer `-1`, expected u32"},
    Case{R"({"id":"r","method":"GET","path":"/","attempt":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
    Case{R"({"id":"r","method":"GET","path":"/","attempt":1.0})",
         "invalid type: floating point `1.0`, expected u32"},
    Case{R"({"id":"r","method":"GET","path":"/","attempt":2e0})",
         "invalid type: floating point `2.0`, expected u32"},
    Case{R"({"id":"r","method":"GET","path":"/","attempt":null})", "invalid type: null, expected u32"},
    Case{R"(["r","GET","/"])", "invalid type: sequence, expected struct Push"},
    Case{R"("r")", "invalid type: string \"r\", expected struct Push"},
    Case{"null", "invalid type: null, expected struct Push"}));

// The response frame written straight from the payload is the text that
// the generic value of the payload gives.
TEST(ResponsePayload, TheResponseFrameAsTheGenericValueWritesIt) {
  const std::vector<ResponsePayload> payloads{
      ResponsePayload::answered("req_1", 200, {{"content-type", "text/plain"}, {"x-a", "1"}, {"x-a", "2"}},
                                "b2s="),
      ResponsePayload::answered("req_\"2\"\n", 302, {}, ""),
      ResponsePayload::answered("req_3", 0, {{"\u00e9", "tab\tand \\ \x01"}}, "AA=="),
      ResponsePayload::failed("req_4", "no response within 18 s"),
      ResponsePayload::failed("", "caf\xc3\xa9 \"quoted\"\r\n"),
  };
  for (const auto& payload : payloads) {
    for (std::uint64_t ref : {2ull, 18446744073709551615ull}) {
      EXPECT_EQ(PhoenixMessage::encode_typed("1", ref, "cli:des_1", "response", payload),
                PhoenixMessage::make("1", ref, "cli:des_1", "response", json::to_value(payload)).encode());
    }
  }
  EXPECT_EQ(PhoenixMessage::encode_typed(std::nullopt, 5, "phoenix", "heartbeat", ResponsePayload::failed("a", "b")),
            PhoenixMessage::make(std::nullopt, 5, "phoenix", "heartbeat",
                                 json::to_value(ResponsePayload::failed("a", "b")))
                .encode());
}

// The service drops a connection whose frame is not UTF-8, and then delivers
// the event again: whatever bytes an answer's header or a failure text holds
// (a Latin-1 header name, a peer's certificate name), the response frame is
// UTF-8, each stray byte written as U+FFFD.
TEST(ResponsePayload, TheResponseFrameIsUtf8WhateverTheAnswerHolds) {
  EXPECT_EQ(PhoenixMessage::encode_typed(
                "1", 3, "cli:des_1", "response",
                ResponsePayload::answered("req_1", 200, {{"X-Caf\xE9", "1"}, {"x-b", "\xFF"}}, "")),
            "[\"1\",\"3\",\"cli:des_1\",\"response\",{\"body\":\"\",\"headers\":[[\"X-Caf\xEF\xBF\xBD\","
            "\"1\"],[\"x-b\",\"\xEF\xBF\xBD\"]],\"id\":\"req_1\",\"status\":200}]");
  EXPECT_EQ(PhoenixMessage::encode_typed(
                "1", 4, "cli:des_1", "response",
                ResponsePayload::failed("req_2", "certificate name \"\xC0\xAFh\xE2\x82\" does not match")),
            "[\"1\",\"4\",\"cli:des_1\",\"response\",{\"error\":\"certificate name "
            "\\\"\xEF\xBF\xBD\xEF\xBF\xBDh\xEF\xBF\xBD\xEF\xBF\xBD\\\" does not match\",\"id\":\"req_2\"}]");
}

TEST(Push, AttemptsAtTheEdgesOfTheRange) {
  EXPECT_EQ(read_push(json::parse(R"({"id":"r","method":"GET","path":"/","attempt":0})")).attempt, 0u);
  EXPECT_EQ(read_push(json::parse(R"({"id":"r","method":"GET","path":"/","attempt":4294967295})")).attempt,
            4294967295u);
}

TEST(Refused, BothShapesReadTheSame) {
  auto a = read_refused(json::parse(R"({"message":"Sign in again.","reason":"unauthorized","x":1})"));
  auto b = read_refused(json::parse(R"(["unauthorized","Sign in again."])"));
  EXPECT_EQ(a.reason, "unauthorized");
  EXPECT_EQ(a.message, "Sign in again.");
  EXPECT_EQ(b.reason, a.reason);
  EXPECT_EQ(b.message, a.message);
}

TEST(Refused, AsAnErrorShowsTheMessageAlone) {
  Error e = refused_error(Refused{.reason = "not_found", .message = "No such destination."});
  EXPECT_STREQ(e.what(), "No such destination.");
  EXPECT_TRUE(e.is(ErrorKind::refused));
  EXPECT_EQ(e.underlying().detail, "not_found");
  e.context("listen stopped");
  EXPECT_EQ(e.underlying().detail, "not_found");
}

class RefusedFailure : public ::testing::TestWithParam<Case> {};
TEST_P(RefusedFailure, Message) {
  EXPECT_EQ(refused_error_text(GetParam().text), GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(Table, RefusedFailure, ::testing::Values(
    Case{R"({"reason":"unauthorized"})", "missing field `message`"},
    Case{R"({"message":"m"})", "missing field `reason`"},
    Case{R"({})", "missing field `reason`"},
    Case{R"({"reason":null,"message":"m"})", "invalid type: null, expected a string"},
    Case{R"({"reason":"r","message":7})", "invalid type: integer `7`, expected a string"},
    Case{R"(["unauthorized"])", "invalid length 1, expected struct Refused with 2 elements"},
    Case{R"([])", "invalid length 0, expected struct Refused with 2 elements"},
    Case{R"(["r","m","x"])", "invalid length 3, expected fewer elements in array"},
    Case{R"(["r",null])", "invalid type: null, expected a string"},
    Case{"null", "invalid type: null, expected struct Refused"},
    Case{R"("unauthorized")", "invalid type: string \"unauthorized\", expected struct Refused"}));

}  // namespace
}  // namespace morvanta::records
