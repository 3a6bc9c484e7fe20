/*
 * Checks the printout by decoding a JSON event, rendering it and comparing the text. event_from
 * holds a fixed summary and lets a test swap the headers, body and deliveries. Times are shown in
 * the local zone, so the tests that look at them set TZ before rendering. Colour is a flag of the
 * whole process, so the coloured printout is made in a child process and the other tests stay
 * plain.
 */
#include "commands/event_detail.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.hpp"
#include "testutil/scoped_env.hpp"
#include "platform/style.hpp"

namespace morvanta {
namespace {

using records::Event;

// An event as the service sends it; `own` replaces the event's own keys.
Event event_from(const std::string& own = R"json(
    "headers": [{"name": "Content-Type", "value": "application/json"},
                {"name": "X-Trace", "value": "a\u001b[31mb"}],
    "body": {"text": "{\"b\": 1, \"a\": [true, null]}", "base64": ""},
    "deliveries": [
      {"id": "dlv_1", "destination_id": "dst_1", "destination_name": "CLI (dev)",
       "status": "delivered", "created_at": "2024-05-01T12:00:00Z",
       "updated_at": "2024-05-01T12:00:00Z",
       "attempts": [
         {"number": 1, "started_at": "2024-05-01T12:00:01Z", "duration_ms": 18,
          "status_code": 502},
         {"number": 2, "started_at": "2024-05-01T12:00:02Z", "duration_ms": 30000,
          "error": {"kind": "timeout", "message": "no answer\nin time", "hint": "",
                    "fault": "", "outcome": ""}},
         {"number": 3, "started_at": "2024-05-01T12:00:03Z", "duration_ms": 0},
         {"number": 4, "started_at": "2024-05-01T12:00:04Z", "duration_ms": 7,
          "status_code": 200}]},
      {"id": "dlv_2", "destination_id": "dst_2", "status": "pending",
       "created_at": "2024-05-01T12:00:00Z", "updated_at": "2024-05-01T12:00:00Z",
       "attempts": []}])json") {
  // `own` is pasted in after a comma as the last members of the object, so it must hold at least
  // one member and end without a comma, or the JSON is malformed. The size stays 23 whatever body
  // is given, and that is the number the "not text" cases expect.
  return decode_json<Event>(R"({
    "id": "evt_1", "source_id": "src_1", "received_at": "2024-05-01T12:00:00Z",
    "status": "failed", "event_type": "charge.succeeded", "verification": "not_configured",
    "quarantined": false, "method": "POST", "target": "/hooks?x=1",
    "size": 23, "delivery_count": 2, "delivered_count": 1, "failed_attempt_count": 2,
    )" + own + "}");
}

// The bytes EF BF BD are U+FFFD in UTF-8, put where the trace header had an escape character and
// where the second attempt's message had a line break, so both stay on one line. The body arrives
// with "b" before "a" and is shown with its keys sorted. The four attempts cover a failing code,
// an error, neither of the two, and a good code; the second delivery has no name and shows
// "dst_2".
constexpr const char* full_text =
    "evt_1  failed\n"
    "Received   2024-05-01 12:00:00\n"
    "Source     src_1\n"
    "Type       charge.succeeded\n"
    "Request    POST /hooks?x=1\n"
    "Verified   not_configured\n"
    "\nHeaders\n"
    "  Content-Type: application/json\n"
    "  X-Trace: a\xEF\xBF\xBD[31mb\n"
    "\nBody\n"
    "  {\n"
    "    \"a\": [\n"
    "      true,\n"
    "      null\n"
    "    ],\n"
    "    \"b\": 1\n"
    "  }\n"
    "\nDeliveries\n"
    "  CLI (dev)  delivered\n"
    "    #1  2024-05-01 12:00:01  502  18 ms\n"
    "    #2  2024-05-01 12:00:02  no answer\xEF\xBF\xBDin time  30000 ms\n"
    "    #3  2024-05-01 12:00:03  no response  0 ms\n"
    "    #4  2024-05-01 12:00:04  200  7 ms\n"
    "  dst_2  pending\n";

// No test of this binary turns colour on in the parent process.
TEST(EventDetailText, WholePrintoutWithoutColour) {
  test::ScopedEnv tz("TZ", "UTC0");
  EXPECT_EQ(event_detail_text(event_from()), full_text);
}

TEST(EventDetailText, LocalTimes) {
  // In a POSIX TZ value the sign counts westward, so "CET-1" is one hour ahead of UTC. It names no
  // summer time, so 12:00 UTC is 13:00 here even in May.
  test::ScopedEnv tz("TZ", "CET-1");
  const std::string text = event_detail_text(event_from());
  EXPECT_NE(text.find("Received   2024-05-01 13:00:00\n"), std::string::npos);
  EXPECT_NE(text.find("    #1  2024-05-01 13:00:01  502"), std::string::npos);
}

TEST(EventDetailText, ColouredInAProcessWithColourOn) {
  // The block runs in a child process, where a failed EXPECT would not reach the parent, so the
  // outcome travels as the exit code: 0 for equal texts, 1 otherwise, with the text got on stderr.
  // TZ needs no restoring because the child ends here. In the wanted text 31 is red (failed, 502),
  // 32 green (delivered, 200) and 33 yellow (pending), while an attempt without a code stays
  // uncoloured.
  EXPECT_EXIT(
      {
        ::setenv("TZ", "UTC0", 1);
        init_color(ColorWhen::always);
        const std::string want =
            "\x1b[1mevt_1\x1b[0m  \x1b[31mfailed\x1b[0m\n"
            "Received   2024-05-01 12:00:00\n"
            "Source     src_1\n"
            "Type       charge.succeeded\n"
            "Request    POST /hooks?x=1\n"
            "Verified   not_configured\n"
            "\nHeaders\n"
            "  Content-Type: application/json\n"
            "  X-Trace: a\xEF\xBF\xBD[31mb\n"
            "\nBody\n"
            "  {\n    \"a\": [\n      true,\n      null\n    ],\n    \"b\": 1\n  }\n"
            "\nDeliveries\n"
            "  CLI (dev)  \x1b[32mdelivered\x1b[0m\n"
            "    #1  2024-05-01 12:00:01  \x1b[31m502\x1b[0m  18 ms\n"
            "    #2  2024-05-01 12:00:02  no answer\xEF\xBF\xBDin time  30000 ms\n"
            "    #3  2024-05-01 12:00:03  no response  0 ms\n"
            "    #4  2024-05-01 12:00:04  \x1b[32m200\x1b[0m  7 ms\n"
            "  dst_2  \x1b[33mpending\x1b[0m\n";
        const std::string got = event_detail_text(event_from());
        if (got != want) std::fprintf(stderr, "got:\n%s\n", got.c_str());
        std::_Exit(got == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct BodyCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* body;   // the "body" member
  const char* shown;  // the lines between "\nBody\n" and "\nDeliveries\n"
};

class EventDetailBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(EventDetailBody, Lines) {
  const BodyCase& c = GetParam();
  const std::string text = event_detail_text(event_from(
      std::string(R"("headers": [], "deliveries": [], "body": )") + c.body));
  // 6 is the length of "\nBody\n", so the slice starts at the first body line.
  const std::size_t start = text.find("\nBody\n") + 6;
  // This match begins at the newline of the blank line before the heading, so the slice keeps the
  // newline of the last body line. With an empty body both positions are the same and the slice is
  // "".
  const std::size_t end = text.find("\nDeliveries\n");
  // Stops the test here, since the length below is computed from `end`.
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.substr(start, end - start), c.shown);
  // Without headers the heading stays and nothing stands under it, unlike the deliveries, which
  // say "none".
  EXPECT_NE(text.find("\nHeaders\n\nBody\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nDeliveries\n  none\n"));
}

// A missing or null text is "not text", while an empty one gives no lines at all. A final line end
// adds no blank line, and CR LF counts as one line end, but a lone CR is replaced; a tab is kept.
// Text is laid out as JSON only when the whole of it is one value: a trailing word keeps it as
// typed. Numbers are written anew, so 1.50 becomes 1.5, and a line break inside a JSON string
// stays escaped on its line.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventDetailBody,
    ::testing::Values(
        BodyCase{"NotText", R"({"base64": "AAEC"})", "  (23 bytes, not text)\n"},
        BodyCase{"NullText", R"({"text": null, "base64": ""})", "  (23 bytes, not text)\n"},
        BodyCase{"Empty", R"({"text": "", "base64": ""})", ""},
        BodyCase{"PlainLines", R"({"text": "a=1\nb=2\n", "base64": ""})", "  a=1\n  b=2\n"},
        BodyCase{"WindowsLineEnds", R"({"text": "a=1\r\nb=2\r\n", "base64": ""})",
                 "  a=1\n  b=2\n"},
        BodyCase{"BlankLineKept", R"({"text": "a\n\nb", "base64": ""})", "  a\n  \n  b\n"},
        BodyCase{"LoneCarriageReturn", R"({"text": "a\rb", "base64": ""})",
                 "  a\xEF\xBF\xBD" "b\n"},
        BodyCase{"EscapeMadeSafe", R"({"text": "x\u001b[2Jy\tz", "base64": ""})",
                 "  x\xEF\xBF\xBD[2Jy\tz\n"},
        BodyCase{"JsonWithTrailingWord", R"({"text": "{\"a\": 1} tail", "base64": ""})",
                 "  {\"a\": 1} tail\n"},
        BodyCase{"JsonNumbers", R"({"text": "[1.50, 12, -3]", "base64": ""})",
                 "  [\n    1.5,\n    12,\n    -3\n  ]\n"},
        BodyCase{"JsonScalar", R"({"text": " \"hi\" ", "base64": ""})", "  \"hi\"\n"},
        BodyCase{"JsonEmptyObject", R"({"text": "{}", "base64": ""})", "  {}\n"},
        BodyCase{"JsonStringWithNewline", R"({"text": "{\"m\": \"a\\nb\"}", "base64": ""})",
                 "  {\n    \"m\": \"a\\nb\"\n  }\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventDetailText, RequestAndTypeAreMadeSafe) {
  Event event = event_from(R"("headers": [], "body": {"base64": ""}, "deliveries": [])");
  event.summary.event_type = std::nullopt;
  // The fields are set on the decoded record, so the raw escape character and line break reach the
  // printout without passing through JSON. Unreplaced, the line break would cut the Request line
  // in two.
  event.summary.method = "GE\x1bT";
  event.summary.target = "/a\nb";
  const std::string text = event_detail_text(event);
  EXPECT_NE(text.find("Type       -\n"), std::string::npos);
  // The literal is split before "b" because a hex escape takes in the hex digits that follow it,
  // and "b" is one.
  EXPECT_NE(text.find("Request    GE\xEF\xBF\xBDT /a\xEF\xBF\xBD" "b\n"), std::string::npos);
}

}  // namespace
}  // namespace morvanta
