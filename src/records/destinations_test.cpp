/*
 * Checks the reading and writing of destinations, their settings and header rules, and the answer
 * to creating one. A plain Destination is read straight from the text, so its errors carry the
 * column where the trouble stands. In a CreatedDestination the destination's members are flattened
 * beside the signing secret, so they are held first and decoded at the closing brace; the two
 * paths differ in wording, in column and in a few accepted spellings. Each path therefore has its
 * own failure table, with some rows repeated on purpose. Writing is compared as exact text.
 */
#include "records/destinations.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

// One text that gathers the unusual but valid spellings: undeclared keys (`color`, `secret_hint`)
// where they are tolerated, a missing `owner_name`, an enumeration as a one-key object, the
// largest unsigned values, and header rules as an object, an empty object and an array. Other
// tests edit or repeat this text, so a change here reaches them too.
constexpr std::string_view kDestination = R"({
  "id": "dst_1", "name": "CLI - dev", "type": "cli", "url": null, "owner_id": "usr_1",
  "paused": true, "color": "blue",
  "settings": {"max_attempts": 4294967295, "retry_statuses": [0, 65535], "hold_offline": null,
               "headers": [{"set": "X-Env", "value": "dev"}, {}, ["X-Old", null, null, null]]},
  "credential": {"type": {"basic": null}, "username": "u", "secret_hint": "***",
                 "updated_at": "2024-05-01T12:00:00Z"},
  "created_at": "2024-05-01T12:00:00Z", "updated_at": "2024-05-01T13:00:00Z"
})";

TEST(Destination, ReadsEveryPart) {
  auto d = decode_json<Destination>(kDestination);
  EXPECT_EQ(d.id, "dst_1");
  EXPECT_EQ(d.name, "CLI - dev");
  EXPECT_EQ(d.type, DestinationType::cli);
  EXPECT_EQ(d.url, std::nullopt);
  EXPECT_EQ(d.owner_id, "usr_1");
  EXPECT_EQ(d.owner_name, std::nullopt);
  EXPECT_TRUE(d.paused);
  // 4294967295 is the largest 32-bit unsigned value; one more is refused in the failure table.
  EXPECT_EQ(d.settings.max_attempts, 4294967295u);
  // The two ends of the 16-bit range are both kept: reading checks that a status fits the type,
  // not that it is a real HTTP status.
  EXPECT_EQ(d.settings.retry_statuses, (std::vector<std::uint16_t>{0, 65535}));
  // An explicit null reads as none, the same as a missing key.
  EXPECT_EQ(d.settings.hold_offline, std::nullopt);
  // The list is optional, so both its presence and its size are asserted before it is dereferenced
  // and indexed.
  ASSERT_TRUE(d.settings.headers);
  ASSERT_EQ(d.settings.headers->size(), 3u);
  // The third rule was given as an array, whose first position is `set`.
  EXPECT_EQ((*d.settings.headers)[2].set, "X-Old");
  ASSERT_TRUE(d.credential);
  // The text spells this as {"basic": null}, a one-key object whose key names the variant; it
  // means the same as the plain string.
  EXPECT_EQ(d.credential->type, CredentialType::basic);
  EXPECT_EQ(d.credential->username, "u");
  EXPECT_EQ(d.updated_at.to_rfc3339(), "2024-05-01T13:00:00Z");
}

TEST(Destination, ListsAndTheArrayForm) {
  EXPECT_TRUE(decode_json<std::vector<Destination>>("[]").empty());
  // Eleven elements in declared order. Settings can't be null, so the eighth is an empty object,
  // while the ninth, the credential, may be null.
  auto d = decode_json<Destination>(
      R"(["dst_2","Web","http","https://example.test",null,null,false,{},null,)"
      R"("2024-05-01T12:00:00Z","2024-05-01T12:00:00Z"])");
  EXPECT_EQ(d.type, DestinationType::http);
  EXPECT_EQ(d.url, "https://example.test");
  EXPECT_EQ(d.credential, std::nullopt);
}

// Settings refuse undeclared keys, unlike the destination around them, and one such key makes the
// whole list unreadable rather than dropping a single entry.
TEST(Destination, OneBadSettingFailsTheWholeList) {
  std::string good(kDestination);
  std::string bad = good;
  // The 14 characters replaced are the key with its two quotes; the value after it stays null, so
  // the name alone causes the failure.
  bad.replace(bad.find(R"("hold_offline")"), 14, R"("hold_online")");
  // Shows that the good text can be read twice in one list, so the failure below comes from the
  // edit and not from the way the list is put together.
  EXPECT_EQ(decode_json<std::vector<Destination>>("[" + good + "," + good + "]").size(), 2u);
  // The first 36 characters end inside the word "expected". That is enough to identify the error
  // without tying this test to the list of accepted keys or to a column in a long text of several
  // lines.
  EXPECT_EQ(read_error<std::vector<Destination>>("[" + good + "," + bad + "]").substr(0, 36),
            "unknown field `hold_online`, expecte");
}

class DestinationFailure : public ::testing::TestWithParam<Case> {};
// These messages come from reading straight from the text, so the column belongs to the offending
// token or to the end of the object or array that holds it.
TEST_P(DestinationFailure, Message) {
  EXPECT_EQ(read_error<Destination>(GetParam().text), GetParam().message);
}
// Each text strays from a valid destination in one respect, apart from the very short ones. For
// "email", 40 characters come before the value and its closing quote is column 47. Variant names
// are matched by case, so "CLI" is unknown. A null type is reported as "expected value" at its
// first character, not as an invalid type. {"cli":{}} is refused here, though the held path
// accepts it. Optional members may be absent from an object but not from an array, so nine nulls
// are too few for the ten settings.
INSTANTIATE_TEST_SUITE_P(Table, DestinationFailure, ::testing::Values(
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"email","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown variant `email`, expected `http` or `cli` at line 1 column 47"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"CLI","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown variant `CLI`, expected `http` or `cli` at line 1 column 45"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":{"cli":true},"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: boolean `true`, expected unit at line 1 column 51"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":{"cli":{}},"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: map, expected unit at line 1 column 48"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":null,"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "expected value at line 1 column 41"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "missing field `type` at line 1 column 200"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "missing field `settings` at line 1 column 199"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":null,"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: null, expected struct DestinationSettings at line 1 column 124"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":null,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: null, expected a boolean at line 1 column 107"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"retry":[500]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown field `retry`, expected one of `max_attempts`, `max_age_seconds`, `timeout_ms`, `retry_statuses`, `max_in_flight`, `max_per_second`, `headers`, `hold_offline`, `hold_max_events`, `hold_max_age_seconds` at line 1 column 128"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"retry_statuses":[500,-1]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid value: integer `-1`, expected u16 at line 1 column 145"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"retry_statuses":[65536]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid value: integer `65536`, expected u16 at line 1 column 144"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"max_attempts":4294967296},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 146"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"max_attempts":5.0},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: floating point `5.0`, expected u32 at line 1 column 139"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"timeout_ms":"5"},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: string \"5\", expected u32 at line 1 column 137"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"hold_offline":1},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: integer `1`, expected a boolean at line 1 column 137"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"max_attempts":1,"max_attempts":2},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "duplicate field `max_attempts` at line 1 column 152"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"headers":[{"header":"X-A"}]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown field `header`, expected one of `set`, `add`, `remove`, `value` at line 1 column 141"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"headers":[{"set":1}]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: integer `1`, expected a string at line 1 column 140"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"headers":[["X-A","v",null]]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid length 3, expected struct HeaderRule with 4 elements at line 1 column 148"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":[null,null,null,null,null,null,null,null,null],"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid length 9, expected struct DestinationSettings with 10 elements at line 1 column 166"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":{"type":"bearer"},"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "missing field `updated_at` at line 1 column 153"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":{"type":"token","updated_at":"2024-05-01T12:00:00Z"},"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown variant `token`, expected one of `bearer`, `basic`, `header` at line 1 column 151"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":["basic","u"],"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid length 2, expected struct DestinationCredential with 4 elements at line 1 column 149"},
    Case{R"j({"id":"dst_1","id":"dst_2","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "duplicate field `id` at line 1 column 18"},
    Case{R"({"id":"dst_1"})",
         "missing field `name` at line 1 column 14"},
    Case{R"(["dst_1","n","http",null,null,null,false,{},null,"2024-05-01T12:00:00Z"])",
         "invalid length 10, expected struct Destination with 11 elements at line 1 column 72"},
    Case{R"("dst_1")",
         "invalid type: string \"dst_1\", expected struct Destination at line 1 column 7"}
));

// None and empty are different states: a none disappears from the output, while 0, false and an
// empty list are values and are written.
TEST(DestinationSettings, WritesOnlyWhatIsPresent) {
  EXPECT_EQ(encode_json(DestinationSettings{}), "{}");
  EXPECT_EQ(encode_json(DestinationSettings{.max_attempts = 5}), R"({"max_attempts":5})");
  // The list has to be set explicitly to an empty vector; a default `headers` is none and would
  // leave the key out.
  EXPECT_EQ(encode_json(DestinationSettings{.headers = std::vector<HeaderRule>{}}), R"({"headers":[]})");
  // The null for `hold_offline` is not remembered, so reading and writing drops that key, while
  // the zero timeout and the empty status list come back.
  auto read = decode_json<DestinationSettings>(
      R"({"hold_offline":null,"timeout_ms":0,"retry_statuses":[],"hold_max_age_seconds":60})");
  EXPECT_EQ(encode_json(read), R"({"timeout_ms":0,"retry_statuses":[],"hold_max_age_seconds":60})");
  // The array form fills the ten settings by position, and distinct numbers make a swapped pair
  // visible in the output. The seventh element is the header list and the eighth is false, which
  // must still be written.
  auto full = decode_json<DestinationSettings>(
      R"([1,2,3,[500,502],4,5,[{"add":"X-A","value":"1"}],false,6,7])");
  EXPECT_EQ(encode_json(full),
            R"({"max_attempts":1,"max_age_seconds":2,"timeout_ms":3,"retry_statuses":[500,502],)"
            R"("max_in_flight":4,"max_per_second":5,"headers":[{"add":"X-A","value":"1"}],)"
            R"("hold_offline":false,"hold_max_events":6,"hold_max_age_seconds":7})");
}

// A rule with none of its four members set is valid in both directions; reading doesn't demand
// that a rule does something.
TEST(HeaderRule, EmptyRuleRoundTrips) {
  EXPECT_EQ(encode_json(decode_json<HeaderRule>("{}")), "{}");
  // The null `set` is dropped, so the text that comes back is shorter than the one read.
  EXPECT_EQ(encode_json(decode_json<HeaderRule>(R"({"remove":"Cookie","set":null})")),
            R"({"remove":"Cookie"})");
  // The members are written in the order they are declared, and C++ requires designated
  // initializers to follow that same order.
  EXPECT_EQ(encode_json(HeaderRule{.set = "A", .add = "B", .remove = "C", .value = "D"}),
            R"({"set":"A","add":"B","remove":"C","value":"D"})");
}

// In contrast to the settings, this body writes each none as null, so its four keys are present
// whatever was filled in.
TEST(NewDestination, NoneIsWrittenAsNull) {
  EXPECT_EQ(encode_json(NewDestination{.name = "CLI - dev", .type = "cli"}),
            R"({"name":"CLI - dev","type":"cli","url":null,"settings":null})");
  EXPECT_EQ(encode_json(NewDestination{.name = "n"}),
            R"({"name":"n","type":null,"url":null,"settings":null})");
  // The type here is an optional string, not the enumeration used for reading, so "webhook" is
  // written although a Destination would refuse it. The nested settings keep their own rule:
  // `hold_offline` appears alone, without nulls for the other nine.
  EXPECT_EQ(encode_json(NewDestination{.name = "w", .type = "webhook", .url = "https://x.test/h",
                                       .settings = DestinationSettings{.hold_offline = true}}),
            R"({"name":"w","type":"webhook","url":"https://x.test/h","settings":{"hold_offline":true}})");
}

// The answer to creating a destination: the eleven keys and a signing secret.
std::string created(std::string_view secret_member, std::string_view where = "first") {
  // The base text has all eleven keys in declared order and no secret. Tests search it for exact
  // pieces such as "settings":{} and "credential":null, so spacing and values matter to them as
  // well.
  std::string body =
      R"({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1",)"
      R"("owner_name":null,"paused":false,"settings":{},"credential":null,)"
      R"("created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})";
  // An empty member means no secret at all; without this return a stray comma would be inserted
  // and the text would not be JSON.
  if (secret_member.empty()) return body;
  // substr(1) skips the body's own opening brace, because a new one is put before the secret.
  if (where == "first") return "{" + std::string(secret_member) + "," + body.substr(1);
  if (where == "last") {
    // Cuts the closing brace, appends the member and closes the object again.
    return body.substr(0, body.size() - 1) + "," + std::string(secret_member) + "}";
  }
  // Whatever is neither "first" nor "last" lands here. The search includes the quotes, so it finds
  // the `paused` key, and the secret goes before it with five destination keys ahead of it.
  std::size_t middle = body.find(R"("paused")");
  return body.substr(0, middle) + std::string(secret_member) + "," + body.substr(middle);
}

TEST(CreatedDestination, ReadsTheDestinationWhereverTheSecretStands) {
  // Three places times five spellings give 15 readings. The destination's members must be
  // collected correctly whether the secret comes before, between or after them.
  for (std::string_view where : {"first", "middle", "last"}) {
    for (std::string_view secret :
         {R"("signing_secret":"whsec_abc")", R"("signing_secret":null)", R"("Signing_Secret":7)",
          R"("signing_secret":"wh\u0073ec")", ""}) {
      std::string text = created(secret, where);
      // Both loops share the checks below, so the trace is what tells which combination failed.
      SCOPED_TRACE(text);
      auto answer = decode_json<CreatedDestination>(text);
      EXPECT_EQ(answer.destination.id, "dst_1");
      EXPECT_EQ(answer.destination.type, DestinationType::cli);
      EXPECT_EQ(answer.destination.owner_id, "usr_1");
    }
  }
  // Checked when compiling: giving DroppedSecret a data member that could carry the text stops the
  // build, before a test has to notice it.
  static_assert(std::is_empty_v<DroppedSecret>, "the secret is never held");
}

// Held values are decoded by different code from values read straight from the text, and that code
// also takes {"cli":{}}, which a plain Destination refuses with "expected unit".
TEST(CreatedDestination, HeldEnumerationsAcceptNullOrAnEmptyObject) {
  for (std::string_view type : {R"("cli")", R"({"cli":null})", R"({"cli":{}})"}) {
    std::string text = created("");
    // The 5 characters are "cli" with its quotes. The name "CLI - dev" is in capitals, so the
    // search can't stop there and finds the value of `type`.
    text.replace(text.find(R"("cli")"), 5, type);
    EXPECT_EQ(decode_json<CreatedDestination>(text).destination.type, DestinationType::cli) << text;
  }
  // Starts again from the unedited body, as the loop above changed only its own copies.
  std::string text = created("");
  // The 17 characters cover the key, the colon and null, so the whole member is replaced. The new
  // credential combines the one-key object form, an undeclared `extra` and a missing `username`.
  text.replace(text.find(R"("credential":null)"), 17,
               R"("credential":{"type":{"header":{}},"header":"X-Key","extra":1,)"
               R"("updated_at":"2024-05-01T12:00:00Z"})");
  auto answer = decode_json<CreatedDestination>(text);
  // Needed before the two checks that dereference the credential.
  ASSERT_TRUE(answer.destination.credential);
  EXPECT_EQ(answer.destination.credential->type, CredentialType::header);
  EXPECT_EQ(answer.destination.credential->header, "X-Key");

  text = created("");
  // Replaces the 13 characters of the empty settings. 65535 is the largest value that fits a
  // status, and the table below has 65536 failing, so both sides of the limit are covered for held
  // numbers.
  text.replace(text.find(R"("settings":{})"), 13, R"("settings":{"retry_statuses":[65535]})");
  EXPECT_EQ(decode_json<CreatedDestination>(text).destination.settings.retry_statuses,
            std::vector<std::uint16_t>{65535});
}

class CreatedDestinationFailure : public ::testing::TestWithParam<Case> {};
// Rows are compared in full here as well, since where an error is reported shows whether it was
// found while scanning or when the held members were decoded.
TEST_P(CreatedDestinationFailure, Message) {
  EXPECT_EQ(read_error<CreatedDestination>(GetParam().text), GetParam().message);
}
// Secret and syntax errors appear where they occur; destination errors wait for the closing brace.
// So a duplicate `id` is at column 226 here but 18 for a plain Destination, and a broken secret at
// column 19 wins over a duplicate or missing `id`. Likewise the missing comma at column 104 hides
// the wrong type of `id`. Held arrays that are too long report their length instead of trailing
// characters. The outer value must be an object, so the array form is refused. The \xff row is an
// ordinary literal because raw ones don't process escapes.
INSTANTIATE_TEST_SUITE_P(Table, CreatedDestinationFailure, ::testing::Values(
    Case{R"j({"signing_secret":null,"id":"dst_1","signing_secret":"whsec_abc","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "duplicate field `signing_secret` at line 1 column 52"},
    Case{R"j({"signing_secret":5,"name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: integer `5`, expected a string at line 1 column 19"},
    Case{R"j({"signing_secret":["whsec_abc"],"name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: sequence, expected a string at line 1 column 19"},
    Case{R"j({"signing_secret":"wh\ud800","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unexpected end of hex escape at line 1 column 28"},
    Case{"{\"signing_secret\":\"wh\xff\",\"name\":\"CLI - dev\"}", "invalid unicode code point at line 1 column 23"},
    Case{R"j({"signing_secret":5,"id":"dst_1","id":"x","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: integer `5`, expected a string at line 1 column 19"},
    Case{R"j({"id":"dst_1","id":"dst_2","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "duplicate field `id` at line 1 column 226"},
    Case{R"({"id":"dst_1","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "missing field `name` at line 1 column 194"},
    Case{R"j({"id":"dst_1","Name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "missing field `name` at line 1 column 213"},
    Case{R"j({"id":5,"name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false "settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "expected `,` or `}` at line 1 column 104"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"extra":[1,},"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "expected value at line 1 column 69"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"retry_statuses":[65536]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid value: integer `65536`, expected u16 at line 1 column 237"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"retries":3},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown field `retries`, expected one of `max_attempts`, `max_age_seconds`, `timeout_ms`, `retry_statuses`, `max_in_flight`, `max_per_second`, `headers`, `hold_offline`, `hold_max_events`, `hold_max_age_seconds` at line 1 column 224"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"headers":[{"set":"A","header":"B"}]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown field `header`, expected one of `set`, `add`, `remove`, `value` at line 1 column 249"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":[1,2,3,[],5,6,[],true,9,10,11],"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid length 11, expected 10 elements in sequence at line 1 column 241"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{"headers":[[null,null,null,null,null]]},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid length 5, expected 4 elements in sequence at line 1 column 251"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":["basic","u",null,"2024-05-01T12:00:00Z",1],"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid length 5, expected 4 elements in sequence at line 1 column 252"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":{"cli":1},"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: integer `1`, expected unit at line 1 column 217"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":{},"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid value: map, expected map with a single key at line 1 column 210"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":{"cli":null,"http":null},"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid value: map, expected map with a single key at line 1 column 232"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":1,"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: integer `1`, expected string or map at line 1 column 209"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":null,"url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "invalid type: null, expected string or map at line 1 column 212"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"Cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown variant `Cli`, expected `http` or `cli` at line 1 column 213"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":{"type":{"token":null},"updated_at":"2024-05-01T12:00:00Z"},"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "unknown variant `token`, expected one of `bearer`, `basic`, `header` at line 1 column 268"},
    Case{R"j({"id":"dst_1","name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"yesterday","updated_at":"2024-05-01T12:00:00Z"})j",
         "input contains invalid characters at line 1 column 202"},
    Case{R"(["dst_1","n","http",null,null,null,false,{},null,"2024-05-01T12:00:00Z","2024-05-01T12:00:00Z"])",
         "invalid type: sequence, expected struct CreatedDestination at line 1 column 1"},
    Case{R"(null)",
         "invalid type: null, expected struct CreatedDestination at line 1 column 4"},
    Case{R"j({"name":"CLI - dev","type":"cli","url":null,"owner_id":"usr_1","owner_name":null,"paused":false,"settings":{},"credential":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})j",
         "missing field `id` at line 1 column 200"}
));

}  // namespace
}  // namespace morvanta::records
