/*
 * Checks how sources and the body that creates one pass through JSON. Deduplication and the fixed
 * response are tested alone first, both read and written, and then inside a whole source, where a
 * table of bad texts pins the messages and their columns. One full sample text serves several
 * tests, which compare its fields or the text written back. The last tests build a creation body
 * in code and only write it, which shows where a none becomes null and where its key is left out.
 */
#include "records/sources.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;
namespace dd = deduplication;

TEST(Deduplication, ReadsEachPresetInBothForms) {
  struct Row {
    const char* text;
    Deduplication expected;
  };
  // The tag need not come first, and `none` ignores what stands beside it, even a key given twice.
  // A missing window becomes 259200, while an explicit 0 stays 0; 4294967295 is the largest u32.
  // The default is spelled out as a number, so a change of default_window fails these rows.
  for (const Row& row : {
           Row{R"({"preset": "none"})", dd::None{}},
           Row{R"({"window_seconds": 60, "preset": "none", "other": [1, {"a": 2}]})", dd::None{}},
           Row{R"({"preset": "none", "x": 1, "x": 2})", dd::None{}},
           Row{R"({"preset": "stripe"})", dd::Stripe{259200}},
           Row{R"({"window_seconds": 0, "preset": "github"})", dd::Github{0}},
           Row{R"({"preset": "stripe", "window_seconds": 4294967295})", dd::Stripe{4294967295}},
           Row{R"(["github", 600])", dd::Github{600}},
           Row{R"(["stripe"])", dd::Stripe{259200}},
           Row{R"(["none"])", dd::None{}},
       }) {
    SCOPED_TRACE(row.text);
    // Variants are equal only when they hold the same alternative with equal contents, so Stripe
    // and Github with the same window differ.
    EXPECT_EQ(decode_json<Deduplication>(row.text), row.expected);
  }
}

TEST(Deduplication, WritesThePresetFirstAndTheWindowOnlyWhereItBelongs) {
  EXPECT_EQ(encode_json(Deduplication{dd::None{}}), R"({"preset":"none"})");
  // A window that was not set is still written, as the default.
  EXPECT_EQ(encode_json(Deduplication{dd::Stripe{}}), R"({"preset":"stripe","window_seconds":259200})");
  EXPECT_EQ(encode_json(Deduplication{dd::Github{60}}), R"({"preset":"github","window_seconds":60})");
}

class DeduplicationFailure : public ::testing::TestWithParam<Case> {};
TEST_P(DeduplicationFailure, Message) {
  EXPECT_EQ(read_error<Deduplication>(GetParam().text), GetParam().message);
}
// The tag may follow its fields, so these are judged only once the whole object is read. A fault
// in them is therefore placed at the closing brace: the key `window` ends at column 27 but is
// refused at 30. Faults of the tag are placed at the tag, such as 18 for `Stripe`. A null window
// is refused, because the default stands in only for an absent key. In the array form the length
// counts what follows the tag, so `["github",600,7]` has length 2.
INSTANTIATE_TEST_SUITE_P(Table, DeduplicationFailure, ::testing::Values(
    Case{R"({"window_seconds":60})",
         "missing field `preset` at line 1 column 21"},
    Case{R"({"preset":"Stripe"})",
         "unknown variant `Stripe`, expected one of `none`, `stripe`, `github` at line 1 column 18"},
    Case{R"({"preset":"stripe","window":5})",
         "unknown field `window`, expected `window_seconds` at line 1 column 30"},
    Case{R"({"preset":"github","Window_seconds":5,"window_seconds":1})",
         "unknown field `Window_seconds`, expected `window_seconds` at line 1 column 57"},
    Case{R"({"preset":"stripe","preset":"none"})",
         "duplicate field `preset` at line 1 column 27"},
    Case{R"({"preset":"stripe","window_seconds":1,"window_seconds":2})",
         "duplicate field `window_seconds` at line 1 column 57"},
    Case{R"({"preset":"stripe","window_seconds":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 39"},
    Case{R"({"preset":"stripe","window_seconds":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 47"},
    Case{R"({"preset":"stripe","window_seconds":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 40"},
    Case{R"({"preset":"stripe","window_seconds":"60"})",
         "invalid type: string \"60\", expected u32 at line 1 column 41"},
    Case{R"({"preset":"stripe","window_seconds":null})",
         "invalid type: null, expected u32 at line 1 column 41"},
    Case{R"({"preset":1})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
    Case{R"({"preset":null})",
         "invalid type: null, expected variant identifier at line 1 column 14"},
    Case{R"([])",
         "missing field `preset` at line 1 column 2"},
    Case{R"([1])",
         "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
    Case{R"(["none",5])",
         "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
    Case{R"(["github",600,7])",
         "invalid length 2, expected 1 element in sequence at line 1 column 16"},
    Case{R"(["stripe",-5])",
         "invalid value: integer `-5`, expected u32 at line 1 column 13"},
    Case{R"(null)",
         "invalid type: null, expected internally tagged enum Deduplication at line 1 column 4"},
    Case{R"("none")",
         "invalid type: string \"none\", expected internally tagged enum Deduplication at line 1 column 6"},
    Case{R"({"preset":"stripe","window_seconds":60)",
         "EOF while parsing an object at line 1 column 38"}
));

TEST(SourceResponse, AllOptional) {
  auto r = decode_json<SourceResponse>("{}");
  EXPECT_FALSE(r.status || r.body || r.content_type);
  EXPECT_EQ(encode_json(r), R"({"status":null,"body":null,"content_type":null})");

  // A null and an absent key both read as none, so the output cannot tell them apart: `status` was
  // null, `content_type` was missing, and both come out as null.
  r = decode_json<SourceResponse>(R"({"status": null, "body": "ok", "extra": {"a": []}})");
  EXPECT_EQ(r.status, std::nullopt);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(encode_json(r), R"({"status":null,"body":"ok","content_type":null})");

  r = decode_json<SourceResponse>(R"([65535, null, "text/plain"])");
  EXPECT_EQ(encode_json(r), R"({"status":65535,"body":null,"content_type":"text/plain"})");
}

class SourceResponseFailure : public ::testing::TestWithParam<Case> {};
TEST_P(SourceResponseFailure, Message) {
  EXPECT_EQ(read_error<SourceResponse>(GetParam().text), GetParam().message);
}
// 65536 is one above u16, and `200.0` is refused although it is a whole number. The last row shows
// the limit of leaving keys out: an object may omit these optional keys, but an array must hold
// all three values, since none of the keys is marked defaulted.
INSTANTIATE_TEST_SUITE_P(Table, SourceResponseFailure, ::testing::Values(
    Case{R"(null)",
         "invalid type: null, expected struct SourceResponse at line 1 column 4"},
    Case{R"({"status":65536})",
         "invalid value: integer `65536`, expected u16 at line 1 column 15"},
    Case{R"({"status":-1})",
         "invalid value: integer `-1`, expected u16 at line 1 column 12"},
    Case{R"({"status":200.0})",
         "invalid type: floating point `200.0`, expected u16 at line 1 column 15"},
    Case{R"({"status":"200"})",
         "invalid type: string \"200\", expected u16 at line 1 column 15"},
    Case{R"({"body":"a","body":null})",
         "duplicate field `body` at line 1 column 18"},
    Case{R"([200,"ok"])",
         "invalid length 2, expected struct SourceResponse with 3 elements at line 1 column 10"}
));

// Read by four tests, so a change here must be carried into the values they expect. It mixes the
// less usual forms: a method as an object, a method given twice, an unknown `labels`, a timestamp
// with an offset and one with a space for the T.
constexpr const char* kSource = R"({
  "id": "src_1", "name": "stripe", "url": "https://h.test/in/src_1",
  "methods": ["POST", {"PUT": null}, "POST"], "response": {"status": 202},
  "verification": {"method": "stripe", "header": "Stripe-Signature", "tolerance_seconds": 300},
  "deduplication": {"preset": "github", "window_seconds": 60}, "handshake": "microsoft_graph",
  "search_fields": ["customer"], "labels": {"team": "billing"},
  "created_at": "2024-05-01T12:00:00+02:00", "updated_at": "2024-05-02 08:30:00.25Z"
})";

TEST(Source, ReadsEveryField) {
  auto s = decode_json<Source>(kSource);
  EXPECT_EQ(s.id, "src_1");
  EXPECT_EQ(s.name, "stripe");
  EXPECT_EQ(s.url, "https://h.test/in/src_1");
  // Order and repeats are kept, and `{"PUT": null}` reads like the plain string.
  EXPECT_EQ(s.methods, (std::vector{HttpMethod::POST, HttpMethod::PUT, HttpMethod::POST}));
  EXPECT_EQ(s.response.status, 202);
  EXPECT_EQ(s.verification.method, VerificationMethod::stripe);
  EXPECT_EQ(s.deduplication, Deduplication{dd::Github{60}});
  EXPECT_EQ(s.handshake, Handshake::microsoft_graph);
  EXPECT_EQ(s.search_fields, std::vector<std::string>{"customer"});
  EXPECT_EQ(s.created_at.to_rfc3339(), "2024-05-01T10:00:00Z");
  // The fraction .25 is written with three digits, as .250.
  EXPECT_EQ(s.updated_at.to_rfc3339(), "2024-05-02T08:30:00.250Z");
}

TEST(Source, ArrayFormMayLeaveNothingButTheSearchFieldsOut) {
  // All eleven values stand in the key order of describe. `search_fields` has a default, but two
  // required timestamps follow it, so it must still hold the ninth place.
  auto s = decode_json<Source>(
      R"(["src_1", "n", "u", [], {}, {"method": "none"}, ["stripe"], "none", ["a"],)"
      R"( "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"])");
  EXPECT_EQ(s.search_fields, std::vector<std::string>{"a"});
  EXPECT_EQ(s.deduplication, Deduplication{dd::Stripe{}});
}

TEST(Source, ListFailsWholeOnOneBadSource) {
  EXPECT_TRUE(decode_json<std::vector<Source>>(" [ ] ").empty());
  std::string good = R"({"id":"a","name":"a","url":"u","methods":[],"response":{},)"
                     R"("verification":{"method":"none"},"deduplication":{"preset":"none"},)"
                     R"("handshake":"none","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})";
  std::string bad = good;
  // The ten characters are the whole `url` pair with its comma, so the rest is still valid JSON
  // with only that key missing.
  bad.erase(bad.find(R"("url":"u",)"), 10);
  std::string list = "[" + good + "," + bad + "," + good + "]";
  // The column is the closing brace of the bad source: one for the bracket, the first source, one
  // for the comma, then the bad one.
  EXPECT_EQ(read_error<std::vector<Source>>(list),
            "missing field `url` at line 1 column " + std::to_string(1 + good.size() + 1 + bad.size()));
  EXPECT_EQ(decode_json<std::vector<Source>>("[" + good + "," + good + "]").size(), 2u);
}

class SourceFailure : public ::testing::TestWithParam<Case> {};
TEST_P(SourceFailure, Message) {
  EXPECT_EQ(read_error<Source>(GetParam().text), GetParam().message);
}
// A null fails in two ways: for an enum at its first letter with `expected value`, for a list or
// record at its last letter with the type expected. `secret` is refused at the key itself, column
// 135, unlike an unknown key beside a preset. For arrays the length counts the places filled
// before the first fault, defaults included: seven values give 7, but eight give 9, because
// `search_fields` takes its default and `created_at` is the first one missing.
INSTANTIATE_TEST_SUITE_P(Table, SourceFailure, ::testing::Values(
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","search_fields":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "invalid type: null, expected a sequence at line 1 column 201"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "missing field `handshake` at line 1 column 234"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "expected value at line 1 column 175"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"Slack","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "unknown variant `Slack`, expected one of `none`, `slack`, `meta`, `microsoft_graph`, `dropbox` at line 1 column 181"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["get"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE` at line 1 column 78"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":[null],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "expected value at line 1 column 74"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":null,"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "invalid type: null, expected a sequence at line 1 column 76"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":null,"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "invalid type: null, expected struct SourceResponse at line 1 column 96"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none","secret":"x"},"deduplication":{"preset":"none"},"handshake":"none","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "unknown field `secret`, expected one of `method`, `header`, `algorithm`, `encoding`, `prefix`, `signed_content`, `timestamp_header`, `tolerance_seconds`, `query`, `field`, `allowed_ips`, `on_failure` at line 1 column 135"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","id":"again","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "duplicate field `id` at line 1 column 185"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","search_fields":[],"search_fields":[],"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "duplicate field `search_fields` at line 1 column 215"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","created_at":"2024-05-01","updated_at":"2024-05-01T12:00:00Z"})",
         "premature end of input at line 1 column 206"},
    Case{R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":["POST"],"response":{},"verification":{"method":"none"},"deduplication":{"preset":"none"},"handshake":"none","created_at":1714564800,"updated_at":"2024-05-01T12:00:00Z"})",
         "invalid type: integer `1714564800`, expected an RFC 3339 formatted date and time string at line 1 column 204"},
    Case{R"(["src_1","stripe","https://h.test/in/src_1",[],{},{"method":"none"},{"preset":"none"}])",
         "invalid length 7, expected struct Source with 11 elements at line 1 column 86"},
    Case{R"(["src_1","stripe","https://h.test/in/src_1",[],{},{"method":"none"},{"preset":"none"},"none"])",
         "invalid length 9, expected struct Source with 11 elements at line 1 column 93"},
    Case{R"(["src_1","stripe","https://h.test/in/src_1",[],{},{"method":"none"},{"preset":"none"},"none",[]])",
         "invalid length 9, expected struct Source with 11 elements at line 1 column 96"},
    Case{R"("src_1")",
         "invalid type: string \"src_1\", expected struct Source at line 1 column 7"}
));

TEST(Source, PrettyOutputWritesEveryKeyWithDefaultsFilledIn) {
  // The null `header` and the unknown key leave no trace in the output, while `search_fields` and
  // the window, both absent here, come out with their defaults.
  auto s = decode_json<Source>(
      R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1","methods":[],"response":{},)"
      R"("verification":{"method":"none","header":null},"deduplication":{"preset":"stripe"},)"
      R"("handshake":"none","created_at":"2024-05-01T12:00:00.500+02:00",)"
      R"("updated_at":"2024-05-01T12:00:00Z","unknown":true})");
  // The literal must match to the blank: two spaces a level, and an empty list stays on one line.
  // The verification leaves its nones out, while the response writes them as null. The half second
  // survives the shift from +02:00 to UTC.
  EXPECT_EQ(encode_json_pretty(s), R"({
  "id": "src_1",
  "name": "stripe",
  "url": "https://h.test/in/src_1",
  "methods": [],
  "response": {
    "status": null,
    "body": null,
    "content_type": null
  },
  "verification": {
    "method": "none"
  },
  "deduplication": {
    "preset": "stripe",
    "window_seconds": 259200
  },
  "handshake": "none",
  "search_fields": [],
  "created_at": "2024-05-01T10:00:00.500Z",
  "updated_at": "2024-05-01T12:00:00Z"
})");
}

TEST(Source, NoneDeduplicationDropsWhatStoodBesideItsTag) {
  auto s = decode_json<Source>(kSource);
  // The 60 is lost on reading, as None has no field to keep it.
  s.deduplication = decode_json<Deduplication>(R"({"preset":"none","window_seconds":60})");
  std::string text = encode_json(s);
  // The search text runs on into the next key, so a match means nothing stands between the preset
  // and its closing brace. The whole output is printed on failure.
  EXPECT_NE(text.find(R"("deduplication":{"preset":"none"},"handshake")"), std::string::npos) << text;
}

TEST(Source, CompactOutputOfTheFullRecord) {
  // The text does not come back as it was: `labels` is gone, PUT turns from an object into a
  // string, the absent response keys appear as null and both timestamps are respelled.
  EXPECT_EQ(encode_json(decode_json<Source>(kSource)),
            R"({"id":"src_1","name":"stripe","url":"https://h.test/in/src_1",)"
            R"("methods":["POST","PUT","POST"],"response":{"status":202,"body":null,"content_type":null},)"
            R"("verification":{"method":"stripe","header":"Stripe-Signature","tolerance_seconds":300},)"
            R"("deduplication":{"preset":"github","window_seconds":60},"handshake":"microsoft_graph",)"
            R"("search_fields":["customer"],"created_at":"2024-05-01T10:00:00Z",)"
            R"("updated_at":"2024-05-02T08:30:00.250Z"})");
}

TEST(Source, PrettyListOutput) {
  EXPECT_EQ(encode_json_pretty(std::vector<Source>{}), "[]");
  std::string text = encode_json_pretty(std::vector<Source>{decode_json<Source>(kSource)});
  // Only the two ends are compared: the first 20 characters reach into the id, and the last 6 are
  // the two closing lines with the break before them.
  EXPECT_EQ(text.substr(0, 20), "[\n  {\n    \"id\": \"src");
  EXPECT_EQ(text.substr(text.size() - 6), "\n  }\n]");
}

TEST(NewSource, CreationBodyHoldsFiveNullsAndNoSearchFields) {
  // The raw literal holds real quotes and one backslash, which the output must escape.
  NewSource body{.name = R"(my "hooks" \ src)"};
  EXPECT_EQ(encode_json(body),
            R"({"name":"my \"hooks\" \\ src","methods":null,"response":null,)"
            R"("verification":null,"deduplication":null,"handshake":null})");
  // The optional now holds an empty list, which is not the same as none: the key appears, as `[]`.
  body.search_fields.emplace();
  EXPECT_EQ(encode_json(body),
            R"({"name":"my \"hooks\" \\ src","methods":null,"response":null,)"
            R"("verification":null,"deduplication":null,"handshake":null,"search_fields":[]})");
}

TEST(NewSource, PresentValuesUseTheOutputForms) {
  // Designated initialisers must follow the order in which the fields are declared; fields not
  // named keep their defaults. The empty `allowed_ips` is present and so is written as `[]`.
  NewSource body{
      .name = "gh",
      .methods = std::vector{HttpMethod::POST, HttpMethod::DELETE},
      .response = SourceResponse{.status = 204},
      .verification = Verification{.method = VerificationMethod::github, .header = "X-Hub-Signature-256",
                                   .allowed_ips = std::vector<std::string>{}},
      .deduplication = Deduplication{dd::Github{}},
      .handshake = Handshake::none,
      .search_fields = std::vector<std::string>{"repo", "ref"},
  };
  // `handshake` is the string "none" and not null: the enum value is a choice that is sent, while
  // an optional without a value gives null. The Github window, not set above, goes out as 259200.
  EXPECT_EQ(encode_json(body),
            R"({"name":"gh","methods":["POST","DELETE"],)"
            R"("response":{"status":204,"body":null,"content_type":null},)"
            R"("verification":{"method":"github","header":"X-Hub-Signature-256","allowed_ips":[]},)"
            R"("deduplication":{"preset":"github","window_seconds":259200},"handshake":"none",)"
            R"("search_fields":["repo","ref"]})");
}

}  // namespace
}  // namespace morvanta::records
