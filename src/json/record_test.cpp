// Typed records described with record.hpp: made-up records that use every
// feature of the description, read from text (object and array form), from
// held values and from parsed values, and written back.
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "platform/error.hpp"

namespace morvanta::test {

// Values are tied to text by position alone: the describe function beside each type lists one name
// per enumerator, in declaration order, so light_blue pairs with the third string. Reorder, insert
// or remove an enumerator and the list must change with it, or values would be read and written
// under the wrong name.
enum class Colour { red, green, light_blue };
constexpr auto describe(json::of<Colour>) {
  return json::enumeration<Colour>("red", "green", "light_blue");
}

// Two names only, which also fixes the wording of errors: with two variants the message says
// "expected `http` or `cli`", while the three of Colour give "expected one of" and a comma list.
enum class Kind { http, cli };
constexpr auto describe(json::of<Kind>) { return json::enumeration<Kind>("http", "cli"); }

// Plain record: required, optional and defaulted keys; array form.
struct Room {
  std::string id;
  std::string kind;
  // Being optional lets the key be absent or null in object form, with the same empty result. In
  // array form the slot must still be there, because only defaulted fields may be left off the
  // end.
  std::optional<std::uint32_t> seats;
  std::vector<std::string> tags;
  // The initialiser is the default itself: when the key is absent the member keeps 7. Several
  // tests compare against 7, so they change together.
  std::uint32_t floor = 7;
};
constexpr auto describe(json::of<Room>) {
  using R = Room;
  using json::key;
  // The order of the key calls is the contract for three things: the order in which keys are
  // written, the position of each value in array form, and which missing field is reported first.
  // Defaulted keys stand last so that a short array can stop after seats.
  return json::record<R>("Room",
      key("id", &R::id),
      key("kind", &R::kind),
      key("seats", &R::seats),
      key("tags", &R::tags, json::defaulted),
      key("floor", &R::floor, json::defaulted));
}

// Refuses undeclared keys; keys left out when none.
struct Rule {
  std::optional<std::string> set;
  std::optional<std::string> add;
  std::optional<std::string> remove;
  std::optional<std::string> value;
};
constexpr auto describe(json::of<Rule>) {
  using R = Rule;
  using json::key;
  // omit_none affects writing only: an empty optional leaves out its key instead of writing null.
  // Reading still counts four elements in array form, so ["a"] is refused with length 1. The
  // declaration order is also the order in which the "unknown field" message lists the names.
  return json::record<R>("Rule", json::refuse_unknown,
      key("set", &R::set, json::omit_none),
      key("add", &R::add, json::omit_none),
      key("remove", &R::remove, json::omit_none),
      key("value", &R::value, json::omit_none));
}

// Every value type.
struct Gauge {
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  bool on = false;
  double ratio = 0;
  // A timestamp is read from RFC 3339 text with any offset and written back in UTC, so the text
  // that comes out may differ from the text that went in although the instant is the same.
  json::Timestamp at;
  Colour colour = Colour::red;
  std::optional<Colour> shade;
  // Null reads as an empty optional, so the held value is never the JSON null; absent and null
  // cannot be told apart here. Change uses json::Patch where that difference matters.
  std::optional<json::Value> extra;
  // A list of two-element arrays rather than an object, so order and repeated names survive. The
  // labels map below keeps a single value for each name.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::map<std::string, std::string> labels;
};
constexpr auto describe(json::of<Gauge>) {
  using R = Gauge;
  using json::key;
  // No key here is required: each is either defaulted or an optional. That lets an error case give
  // a single key and reach that key's own message without first failing on a missing field.
  return json::record<R>("Gauge",
      key("u16", &R::u16, json::defaulted),
      key("u32", &R::u32, json::defaulted),
      key("u64", &R::u64, json::defaulted),
      key("i32", &R::i32, json::defaulted),
      key("i64", &R::i64, json::defaulted),
      key("on", &R::on, json::defaulted),
      key("ratio", &R::ratio, json::defaulted),
      key("at", &R::at, json::defaulted),
      key("colour", &R::colour, json::defaulted),
      key("shade", &R::shade),
      key("extra", &R::extra),
      key("pairs", &R::pairs, json::defaulted),
      key("labels", &R::labels, json::defaulted));
}

// Internally tagged: {"mode": "none"}, {"mode": "window", "seconds": 5}.
struct NoWindow {};
// It has no keys and does not refuse unknown ones, so {"mode": "none", "seconds": 60} is accepted
// and the extra key ignored. The other two alternatives are strict and would reject an undeclared
// key.
constexpr auto describe(json::of<NoWindow>) { return json::record<NoWindow>("NoWindow"); }
struct Window {
  std::uint32_t seconds = 300;
};
// Strict about its own keys, yet {"mode": "window"} is accepted: the tag is consumed by the tagged
// description and does not count as an unknown field of the alternative.
constexpr auto describe(json::of<Window>) {
  return json::record<Window>("Window", json::refuse_unknown,
      json::key("seconds", &Window::seconds, json::defaulted));
}
struct Sliding {
  std::uint32_t seconds = 300;
};
// Same shape as Window on purpose of the variant: the two can be told apart only by the tag, since
// their keys and defaults are identical.
constexpr auto describe(json::of<Sliding>) {
  return json::record<Sliding>("Sliding", json::refuse_unknown,
      json::key("seconds", &Sliding::seconds, json::defaulted));
}
using Throttle = std::variant<NoWindow, Window, Sliding>;
}  // namespace morvanta::test

namespace morvanta::test {
// Tag names pair with the variant's alternatives by position: "none" is index 0, "window" 1 and
// "sliding" 2. Changing the order in the variant without changing it here would read a window as
// another type.
constexpr auto describe(json::of<Throttle>) {
  return json::tagged<Throttle>("Throttle", "mode", "none", "window", "sliding");
}

// A record with a nested refusing record and an enumeration.
struct Settings {
  // The 0 only initialises the member. The key is not marked defaulted, so a settings object has
  // to supply a timeout.
  std::uint32_t timeout = 0;
  std::vector<Rule> rules;
  std::vector<std::uint16_t> statuses;
};
constexpr auto describe(json::of<Settings>) {
  using R = Settings;
  using json::key;
  // Refusal of unknown keys works at each level on its own: an undeclared key in settings and one
  // inside a nested rule are both errors, each listing the names of the record it was found in.
  return json::record<R>("Settings", json::refuse_unknown,
      key("timeout", &R::timeout),
      key("rules", &R::rules, json::defaulted),
      key("statuses", &R::statuses, json::defaulted));
}

struct Target {
  std::string id;
  Kind kind = Kind::http;
  std::optional<std::string> owner;
  Settings settings;
  json::Timestamp created_at;
};
constexpr auto describe(json::of<Target>) {
  using R = Target;
  using json::key;
  // Ignores unknown keys itself although the settings inside it do not. When this record is
  // flattened into MadeTarget, keys that belong to neither are ignored too.
  return json::record<R>("Target",
      key("id", &R::id),
      key("kind", &R::kind),
      key("owner", &R::owner),
      key("settings", &R::settings),
      key("created_at", &R::created_at));
}

// Flattened: the Target's keys at the top level beside a key of its own.
struct MadeTarget {
  Target target;
  std::optional<std::string> secret;
};
constexpr auto describe(json::of<MadeTarget>) {
  using R = MadeTarget;
  // The flattened part is declared first, so its keys are written before secret. On reading,
  // secret is handled as it is met, while the target's keys are held until the closing brace. A
  // record with a flattened part has no array form.
  return json::record<R>("MadeTarget",
      json::flatten(&R::target),
      json::key("secret", &R::secret));
}

// Three-state change body.
struct Change {
  std::optional<bool> paused;
  // Three states: untouched, cleared and set. Untouched leaves the key out, cleared writes null,
  // and set writes the value, so a receiver can tell "leave it" from "remove it".
  json::Patch<json::Value> filter;
  json::Patch<json::Value> transform;
};
constexpr auto describe(json::of<Change>) {
  using R = Change;
  using json::key;
  // paused is a plain optional without omit_none, so when empty it is written as null, unlike an
  // untouched patch, which is left out.
  return json::record<R>("Change",
      key("paused", &R::paused),
      key("filter", &R::filter),
      key("transform", &R::transform));
}

// Read from parsed values: a flattened request with defaults.
struct Request {
  std::string id;
  std::string method;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
};
constexpr auto describe(json::of<Request>) {
  using R = Request;
  using json::key;
  // id and method are required, query and headers fall back to empty. These rules still hold when
  // the record is flattened into Delivery, so a missing id is reported as if it were Delivery's
  // own.
  return json::record<R>("Request",
      key("id", &R::id),
      key("method", &R::method),
      key("query", &R::query, json::defaulted),
      key("headers", &R::headers, json::defaulted));
}
struct Delivery {
  Request request;
  std::optional<std::string> event_id;
  // Starts at 1, so a delivery read without the key counts as the first attempt.
  std::uint32_t attempt = 1;
};
constexpr auto describe(json::of<Delivery>) {
  using R = Delivery;
  return json::record<R>("Delivery",
      json::flatten(&R::request),
      json::key("event_id", &R::event_id),
      json::key("attempt", &R::attempt, json::defaulted));
}

struct Refusal {
  std::string reason;
  std::string message;
};
constexpr auto describe(json::of<Refusal>) {
  using R = Refusal;
  // Has neither a flattened part nor object_only, so it can also be read from an array of exactly
  // two elements, reason first.
  return json::record<R>("Refusal", json::key("reason", &R::reason),
                         json::key("message", &R::message));
}

struct Source {
  std::string id;
  Throttle throttle;
};
constexpr auto describe(json::of<Source>) {
  using R = Source;
  // object_only turns off the array form for this record alone. The throttle inside it may still
  // be given as an array such as ["sliding", 5].
  return json::record<R>("Source", json::object_only, json::key("id", &R::id),
                         json::key("throttle", &R::throttle));
}

// A value with a hand-written form: "x,y" text.
struct Point {
  int x = 0;
  int y = 0;
};

}  // namespace morvanta::test

namespace morvanta::json {
// Specialising Codec replaces the described form for one type. The two read overloads serve the
// two sources, JSON text through Reader and already parsed values through Held, and both hand the
// string to parse so that they accept the same texts.
template <>
struct Codec<test::Point> {
  using Point = test::Point;
  static bool parse(std::string_view text, Point& out) {
    // Splits at the first comma: "1,2" has it at index 1, giving x from "1" and y from "2". Text
    // without a comma, such as "12", returns false, which the callers turn into "invalid point".
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    out.x = std::stoi(std::string(text.substr(0, comma)));
    out.y = std::stoi(std::string(text.substr(comma + 1)));
    return true;
  }
  static void read(Reader& r, Point& out) {
    // The type is checked by peeking, before anything is consumed, so that the error can describe
    // the value actually found, as in "integer `5`, expected a point". Calling read_string first
    // would give the plain string message instead.
    if (r.peek() != '"') r.invalid_type("a point");
    if (!parse(r.read_string(), out)) r.fail("invalid point");
  }
  static void read(const Held& h, Point& out, const HeldContext& c) {
    // A held value has already left the text, so errors go through the context rather than the
    // reader. Read with from_value, they carry no line or column.
    if (h.kind != Held::Kind::string) c.invalid_type(h, "a point");
    if (!parse(h.text, out)) c.fail("invalid point");
  }
  static void write(Writer& w, const Point& p) {
    // Writes the same "x,y" form that parse splits, so a point survives being written and read
    // again.
    w.string(std::to_string(p.x) + "," + std::to_string(p.y));
  }
};
}  // namespace morvanta::json

namespace morvanta::test {
struct Shape {
  std::vector<Point> points;
};
// Nothing about Point is said here: the vector finds the Codec specialisation for its elements,
// which must therefore be declared before this type is read or written.
constexpr auto describe(json::of<Shape>) {
  return json::record<Shape>("Shape", json::key("points", &Shape::points));
}
}  // namespace morvanta::test

namespace morvanta {
namespace {

using namespace test;

// Decodes and returns the error message, or "(no error)" when the text is accepted. The marker
// turns acceptance into an ordinary comparison, so a table of errors can also hold a case that
// should succeed. An exception of another type is not caught and fails the test.
template <class T>
std::string decode_error(std::string_view text) {
  try {
    decode_json<T>(text);
  } catch (const Error& e) {
    // Checked here so that each error case also proves its kind, not only its wording. EXPECT lets
    // the message comparison go on even if the kind is wrong.
    EXPECT_TRUE(e.is(ErrorKind::json));
    return e.what();
  }
  return "(no error)";
}

// Goes through a generic value first, so messages have no position. A syntax error from
// json::parse would land in the same handler, so the texts passed in are valid JSON and the
// message comes from the conversion.
template <class T>
std::string value_error(std::string_view text) {
  try {
    json::from_value<T>(json::parse(text));
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Record, ReadsObjectWithOptionalAndSkippedKeys) {
  // Covers three rules at once: null for an optional, an undeclared key skipped with its nested
  // value, and absent defaulted keys. The next text swaps the keys to show that order is free in
  // object form.
  auto r = decode_json<Room>(R"({"id": "e1", "kind": "dev", "seats": null, "extra": [1, {"x": 2}]})");
  EXPECT_EQ(r.id, "e1");
  EXPECT_EQ(r.kind, "dev");
  EXPECT_FALSE(r.seats);
  EXPECT_TRUE(r.tags.empty());
  EXPECT_EQ(r.floor, 7u);
  auto same = decode_json<Room>(R"({"kind": "dev", "id": "e1"})");
  EXPECT_EQ(same.id, "e1");
  EXPECT_FALSE(same.seats);
}

TEST(Record, WritesInDeclarationOrder) {
  // Aggregate initialisation follows member order, so moving a field of Room changes what these
  // values mean here.
  Room r{"e1", "dev", std::nullopt, {"a"}, 3};
  EXPECT_EQ(encode_json(r), R"({"id":"e1","kind":"dev","seats":null,"tags":["a"],"floor":3})");
  EXPECT_EQ(encode_json_pretty(r),
            "{\n  \"id\": \"e1\",\n  \"kind\": \"dev\",\n  \"seats\": null,\n  \"tags\": [\n"
            "    \"a\"\n  ],\n  \"floor\": 3\n}");
  // Only the pretty form treats an empty list specially: it stays "[]" on one line, whereas a list
  // with one element is spread over three.
  r.tags.clear();
  EXPECT_EQ(encode_json_pretty(r),
            "{\n  \"id\": \"e1\",\n  \"kind\": \"dev\",\n  \"seats\": null,\n  \"tags\": [],\n"
            "  \"floor\": 3\n}");
  // The empty braces leave set and remove without a value, and omit_none drops both keys instead
  // of writing null.
  EXPECT_EQ(encode_json(Rule{{}, "x", {}, "y"}), R"({"add":"x","value":"y"})");
}

// Views suit this because the cases are built from string literals, which live as long as the
// program. Text built at run time would dangle by the time the test runs.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
};

class RoomErrors : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(RoomErrors, Message) { EXPECT_EQ(decode_error<Room>(GetParam().text), GetParam().message); }
// The column is the last character read when the error was raised. In {"kind": "dev"} the missing
// id is known only at the closing brace, column 15. In {"seats": null, "seats": 1} the repeat is
// seen at the second key's closing quote, column 23, before its value is read, and counts even
// though the first value was null. A wrong type wins over a later syntax error: {"id": 5 x}
// complains about the 5. Columns restart after a newline.
INSTANTIATE_TEST_SUITE_P(
    Record, RoomErrors,
    ::testing::Values(
        ErrorCase{R"({"kind": "dev"})", "missing field `id` at line 1 column 15"},
        ErrorCase{R"({"seats": 1})", "missing field `id` at line 1 column 12"},
        ErrorCase{"{}", "missing field `id` at line 1 column 2"},
        ErrorCase{R"({"seats": null, "seats": 1})", "duplicate field `seats` at line 1 column 23"},
        ErrorCase{R"({"id": null})", "invalid type: null, expected a string at line 1 column 11"},
        ErrorCase{R"({"id": "a", "kind": "b", "id" : "x"})",
                  "duplicate field `id` at line 1 column 30"},
        ErrorCase{R"({"id": 5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        ErrorCase{R"({"id": 5 x})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        ErrorCase{R"({"id": "a", "kind": "b", "tags": null})",
                  "invalid type: null, expected a sequence at line 1 column 37"},
        ErrorCase{R"({"id": "a", "kind": "b", "tags": [1]})",
                  "invalid type: integer `1`, expected a string at line 1 column 35"},
        ErrorCase{R"({"id": "a", "kind": "b", "tags": {}})",
                  "invalid type: map, expected a sequence at line 1 column 34"},
        ErrorCase{R"(["e1", "dev"])",
                  "invalid length 2, expected struct Room with 5 elements at line 1 column 13"},
        ErrorCase{R"(["e1"])",
                  "invalid length 1, expected struct Room with 5 elements at line 1 column 6"},
        ErrorCase{R"(["e1", "dev", null, [], 1, 4])", "trailing characters at line 1 column 28"},
        ErrorCase{R"(["e1", "dev", null, [], 1,])", "trailing comma at line 1 column 27"},
        ErrorCase{R"("e1")", "invalid type: string \"e1\", expected struct Room at line 1 column 4"},
        ErrorCase{"5", "invalid type: integer `5`, expected struct Room at line 1 column 1"},
        ErrorCase{"null", "invalid type: null, expected struct Room at line 1 column 4"},
        ErrorCase{"true", "invalid type: boolean `true`, expected struct Room at line 1 column 4"},
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{R"({"id": "a", "kind": "b"} {})", "trailing characters at line 1 column 26"},
        ErrorCase{R"({"id": "a",})", "trailing comma at line 1 column 12"},
        ErrorCase{R"({"id": "a" "kind": "b"})", "expected `,` or `}` at line 1 column 12"},
        ErrorCase{R"({"id" "a"})", "expected `:` at line 1 column 7"},
        ErrorCase{R"({id: "a"})", "key must be a string at line 1 column 2"},
        ErrorCase{R"({"id": "a")", "EOF while parsing an object at line 1 column 10"},
        ErrorCase{R"({"id": )", "EOF while parsing a value at line 1 column 7"},
        ErrorCase{"{\n  \"id\": \"a\",\n  \"kind\": nulx\n}",
                  "expected ident at line 3 column 14"}));

TEST(Record, ArrayFormWithDefaults) {
  // The shortest array accepted: seats has to be present as null, while tags and floor may be left
  // off and keep their defaults. With only two elements the same record fails with "invalid length
  // 2".
  auto r = decode_json<Room>(R"(["e1", "dev", null])");
  EXPECT_EQ(r.id, "e1");
  EXPECT_FALSE(r.seats);
  EXPECT_EQ(r.floor, 7u);
  auto full = decode_json<Room>(R"(["e1", "dev", 4, ["t"], 2])");
  EXPECT_EQ(full.seats, 4u);
  EXPECT_EQ(full.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(full.floor, 2u);
}

TEST(Record, UndeclaredKeyRepeatedIsFine) {
  // Repeats are tracked for declared keys only. The same repetition of id would be a duplicate
  // field error.
  auto r = decode_json<Room>(R"({"id": "a", "x": 1, "kind": "b", "x": [{}]})");
  EXPECT_EQ(r.kind, "b");
}

TEST(Record, SkippedValuesNeedOnlyBeValidAtAnyDepth) {
  // 500 balanced brackets under an undeclared key. The value is passed over, not stored, and depth
  // alone must not make it fail.
  std::string deep = R"({"id": "a", "kind": "b", "deep": )" + std::string(500, '[') +
                     std::string(500, ']') + "}";
  EXPECT_EQ(decode_json<Room>(deep).id, "a");
  // Skipping still checks syntax, so a broken value under an ignored key rejects the whole text.
  // These cases go through the comma, colon, end of input and number rules inside skipped lists
  // and objects.
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": [1,]})"),
            "trailing comma at line 1 column 34");
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": {"a": [], }})"),
            "trailing comma at line 1 column 41");
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": [{} {}]})"),
            "expected `,` or `]` at line 1 column 35");
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": [)"),
            "EOF while parsing a list at line 1 column 31");
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": {"a")"),
            "EOF while parsing an object at line 1 column 34");
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": {"a" 1}})"),
            "expected `:` at line 1 column 36");
  // A leading zero may not be followed by another digit: the 0 is at column 31 and the error at
  // the 1, column 32.
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": 01})"),
            "invalid number at line 1 column 32");
  // Skipped strings keep their bytes unchecked, but not their escapes.
  EXPECT_EQ(decode_json<Room>("{\"id\": \"a\", \"kind\": \"b\", \"x\": \"\xff\"}").id, "a");
  EXPECT_EQ(decode_error<Room>(R"({"id": "a", "kind": "b", "x": "\q"})"),
            "invalid escape at line 1 column 33");
}

TEST(Record, RefusingRecord) {
  // An unknown key is refused as soon as its name is read: column 21 is the closing quote of
  // "header", before the value.
  EXPECT_EQ(decode_error<Rule>(R"({"set": "a", "header": "b"})"),
            "unknown field `header`, expected one of `set`, `add`, `remove`, `value` at line 1 "
            "column 21");
  auto r = decode_json<Rule>(R"({"value": "v"})");
  EXPECT_EQ(r.value, "v");
  EXPECT_EQ(decode_error<Rule>(R"(["a"])"),
            "invalid length 1, expected struct Rule with 4 elements at line 1 column 5");
}

class EnumErrors : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(EnumErrors, Message) {
  EXPECT_EQ(decode_error<Kind>(GetParam().text), GetParam().message);
}
// An enumeration has two forms in text, "cli" and {"cli": null}, and names are case sensitive.
// Other kinds of value give "expected value" rather than an "invalid type" message. A second key
// is refused right after the first null, at column 12, without reading the comma. Values held back
// for a flattened record word some of these errors differently, as FlattenErrors shows.
INSTANTIATE_TEST_SUITE_P(
    Record, EnumErrors,
    ::testing::Values(
        ErrorCase{R"("CLI")", "unknown variant `CLI`, expected `http` or `cli` at line 1 column 5"},
        ErrorCase{R"({"cli": 1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
        ErrorCase{R"({"cli": {}})", "invalid type: map, expected unit at line 1 column 9"},
        ErrorCase{"{}", "expected value at line 1 column 2"},
        ErrorCase{R"({"cli": null, "http": null})", "expected value at line 1 column 12"},
        ErrorCase{R"({"CLI": null})", "unknown variant `CLI`, expected `http` or `cli` at line 1 column 6"},
        ErrorCase{R"({5: null})", "key must be a string at line 1 column 2"},
        ErrorCase{R"({"cli" null})", "expected `:` at line 1 column 8"},
        ErrorCase{"{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{R"({"cli": null)", "EOF while parsing an object at line 1 column 12"},
        ErrorCase{"1", "expected value at line 1 column 1"},
        ErrorCase{"null", "expected value at line 1 column 1"},
        ErrorCase{"[]", "expected value at line 1 column 1"},
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"}));

TEST(Record, EnumForms) {
  EXPECT_EQ(decode_json<Kind>(R"("cli")"), Kind::cli);
  EXPECT_EQ(decode_json<Kind>(R"( { "cli" : null } )"), Kind::cli);
  // Both forms may be mixed in one list, since each element is read on its own.
  EXPECT_EQ(decode_json<std::vector<Colour>>(R"(["light_blue", {"red": null}])"),
            (std::vector<Colour>{Colour::light_blue, Colour::red}));
  EXPECT_EQ(decode_error<Colour>(R"("blue")"),
            "unknown variant `blue`, expected one of `red`, `green`, `light_blue` at line 1 "
            "column 6");
  EXPECT_EQ(encode_json(Colour::light_blue), R"("light_blue")");
  EXPECT_EQ(json::enum_name(Kind::cli), "cli");
  // Null is taken by the optional before the enumeration sees it; a bare Kind refuses null with
  // "expected value".
  EXPECT_EQ(decode_json<std::optional<Kind>>("null"), std::nullopt);
}

class GaugeErrors : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(GaugeErrors, Message) { EXPECT_EQ(decode_error<Gauge>(GetParam().text), GetParam().message); }
// Numbers are classified before they are checked. A fraction or exponent makes a floating point
// number, so 2e2 is reported as `200.0` and refused for u16 although its value would fit, and -0
// becomes `-0.0`. An integer that fits 64 bits but not the field is an "invalid value":
// 9223372036854775808 is still an integer, too large for i64. One beyond 64 bits, such as
// 18446744073709551616, turns into floating point and so is an "invalid type". Lists and maps are
// reported at their opening bracket, strings at the closing quote.
INSTANTIATE_TEST_SUITE_P(
    Integers, GaugeErrors,
    ::testing::Values(
        ErrorCase{R"({"u16": 65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
        ErrorCase{R"({"u16": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        ErrorCase{R"({"u16": 200.0})", "invalid type: floating point `200.0`, expected u16 at line 1 column 13"},
        ErrorCase{R"({"u16": 2e2})", "invalid type: floating point `200.0`, expected u16 at line 1 column 11"},
        ErrorCase{R"({"u16": -0})", "invalid type: floating point `-0.0`, expected u16 at line 1 column 10"},
        ErrorCase{R"({"u16": "200"})", "invalid type: string \"200\", expected u16 at line 1 column 13"},
        ErrorCase{R"({"u16": "q\"b\\n\nt\t\u0000\u0001\u007f\u0085\u00e9"})",
                  "invalid type: string \"q\\\"b\\\\n\\nt\\t\\0\\u{1}\\u{7f}\\u{85}\xc3\xa9\", "
                  "expected u16 at line 1 column 52"},
        ErrorCase{R"({"u16": 007})", "invalid number at line 1 column 10"},
        ErrorCase{R"({"u16": null})", "invalid type: null, expected u16 at line 1 column 12"},
        ErrorCase{R"({"u16": true})", "invalid type: boolean `true`, expected u16 at line 1 column 12"},
        ErrorCase{R"({"u16": [1]})", "invalid type: sequence, expected u16 at line 1 column 9"},
        ErrorCase{R"({"u32": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        ErrorCase{R"({"u64": 18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 28"},
        ErrorCase{R"({"u64": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
        ErrorCase{R"({"i32": 2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
        ErrorCase{R"({"i32": -2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 19"},
        ErrorCase{R"({"i64": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
        ErrorCase{R"({"i64": -9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 28"},
        ErrorCase{R"({"i64": 3.0})", "invalid type: floating point `3.0`, expected i64 at line 1 column 11"},
        ErrorCase{R"({"i64": 1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 11"},
        ErrorCase{R"({"on": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 8"},
        ErrorCase{R"({"ratio": "x"})", "invalid type: string \"x\", expected f64 at line 1 column 13"},
        ErrorCase{R"({"ratio": 1e999})", "number out of range at line 1 column 15"},
        ErrorCase{R"({"at": 5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 8"},
        ErrorCase{R"({"at": "2024-03-01"})", "premature end of input at line 1 column 19"},
        ErrorCase{R"({"at": "2024-03-01T10:00:00Z x"})", "trailing input at line 1 column 31"},
        ErrorCase{R"({"colour": null})", "expected value at line 1 column 12"},
        ErrorCase{R"({"shade": "Red"})", "unknown variant `Red`, expected one of `red`, `green`, `light_blue` at line 1 column 15"},
        ErrorCase{R"({"pairs": [["a"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 16"},
        ErrorCase{R"({"pairs": [["a", "b", "c"]]})", "trailing characters at line 1 column 23"},
        ErrorCase{R"({"pairs": [{"a": "b"}]})", "invalid type: map, expected a tuple of size 2 at line 1 column 12"},
        ErrorCase{R"({"labels": []})", "invalid type: sequence, expected a map at line 1 column 12"}));

TEST(Record, IntegerLimitsAndValueTypes) {
  // Each integer sits exactly on a limit of its type, one step inside the values refused in
  // GaugeErrors: 65535 passes where 65536 fails.
  auto g = decode_json<Gauge>(
      R"({"u16": 65535, "u32": 4294967295, "u64": 18446744073709551615,
          "i32": -2147483648, "i64": -9223372036854775808, "on": true, "ratio": 7,
          "at": "2024-03-01T12:00:00.5+02:00", "colour": {"green": null}, "shade": null,
          "extra": {"b": 1, "a": [true]}, "pairs": [["a", "b"]], "labels": {"k": "1", "k": "2"}})");
  EXPECT_EQ(g.u16, 65535);
  EXPECT_EQ(g.u32, 4294967295u);
  EXPECT_EQ(g.u64, 18446744073709551615u);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
  // literal would not be an int expression.
  EXPECT_EQ(g.i32, -2147483647 - 1);
  EXPECT_EQ(g.i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(g.on);
  EXPECT_EQ(g.ratio, 7.0);
  // The offset is folded into the time, 12:00:00.5+02:00 becoming 10:00:00.500Z. A fraction is
  // written with three digits; a whole second is written without any, as the flattened test shows.
  EXPECT_EQ(g.at.to_rfc3339(), "2024-03-01T10:00:00.500Z");
  EXPECT_EQ(g.colour, Colour::green);
  EXPECT_FALSE(g.shade);
  // ASSERT rather than EXPECT, since the next line dereferences the optional.
  ASSERT_TRUE(g.extra);
  // The generic object came in with b before a and is written with a first, so input order of its
  // keys is not kept.
  EXPECT_EQ(json::write(*g.extra), R"({"a":[true],"b":1})");
  // A repeated name in a map is not an error, unlike a repeated record key: the later value
  // replaces the earlier one.
  EXPECT_EQ(g.labels.at("k"), "2");
  // A second look at the same values from the writing side. ratio was read from the integer 7 and
  // comes out as 7.0, and colour, read from {"green": null}, is written in the plain string form.
  EXPECT_EQ(encode_json(g),
            R"({"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,)"
            R"("i64":-9223372036854775808,"on":true,"ratio":7.0,"at":"2024-03-01T10:00:00.500Z",)"
            R"("colour":"green","shade":null,"extra":{"a":[true],"b":1},"pairs":[["a","b"]],)"
            R"("labels":{"k":"2"}})");
  // An optional generic value never holds the JSON null itself.
  EXPECT_FALSE(decode_json<Gauge>(R"({"extra": null})").extra);
}

TEST(Record, TaggedObjectAndArrayForms) {
  auto none = decode_json<Throttle>(R"({"mode": "none", "seconds": 60, "other": [1]})");
  EXPECT_EQ(none.index(), 0u);
  auto window = decode_json<Throttle>(R"({"mode": "window"})");
  ASSERT_EQ(window.index(), 1u);
  EXPECT_EQ(std::get<Window>(window).seconds, 300u);
  // The tag may come after the fields. At seconds the alternative is not yet known, so the value
  // has to be held until mode names it.
  auto sliding = decode_json<Throttle>(R"({"seconds": 0, "mode": "sliding"})");
  ASSERT_EQ(sliding.index(), 2u);
  EXPECT_EQ(std::get<Sliding>(sliding).seconds, 0u);
  // In array form the tag comes first and the rest are the alternative's fields in declaration
  // order. Defaulted ones may be missing, so ["window"] alone keeps 300.
  EXPECT_EQ(std::get<Sliding>(decode_json<Throttle>(R"(["sliding", 600])")).seconds, 600u);
  EXPECT_EQ(std::get<Window>(decode_json<Throttle>(R"(["window"])")).seconds, 300u);
  EXPECT_EQ(decode_json<Throttle>(R"(["none"])").index(), 0u);
  EXPECT_EQ(encode_json(window), R"({"mode":"window","seconds":300})");
  EXPECT_EQ(encode_json(none), R"({"mode":"none"})");
}

class TaggedErrors : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(TaggedErrors, Message) {
  EXPECT_EQ(decode_error<Throttle>(GetParam().text), GetParam().message);
}
// The tag is checked at once, but the alternative's fields only at the closing brace. In {"mode":
// "window", "seconds": -1} the number ends at column 32 and the error is at 33, the brace; an
// unknown or repeated field is reported there too, while a repeated mode is caught at its key,
// column 25. Syntax errors are not delayed. Array lengths count only the elements after the tag,
// so ["none", 1] has length 1 against 0 expected.
INSTANTIATE_TEST_SUITE_P(
    Record, TaggedErrors,
    ::testing::Values(
        ErrorCase{R"({"seconds": 1})", "missing field `mode` at line 1 column 14"},
        ErrorCase{R"({"mode": "Window"})",
                  "unknown variant `Window`, expected one of `none`, `window`, `sliding` at line 1 "
                  "column 17"},
        ErrorCase{R"({"mode": "window", "size": 1})",
                  "unknown field `size`, expected `seconds` at line 1 column 29"},
        ErrorCase{R"({"mode": "window", "mode": "none"})", "duplicate field `mode` at line 1 column 25"},
        ErrorCase{R"({"mode": "window", "seconds": 1, "seconds": 2})",
                  "duplicate field `seconds` at line 1 column 46"},
        ErrorCase{R"({"mode": "window", "seconds": -1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 33"},
        ErrorCase{R"({"mode": "window", "seconds": 4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
        ErrorCase{R"({"mode": "window", "seconds": 1.5})",
                  "invalid type: floating point `1.5`, expected u32 at line 1 column 34"},
        ErrorCase{R"({"mode": "window", "seconds": "5"})",
                  "invalid type: string \"5\", expected u32 at line 1 column 34"},
        ErrorCase{R"({"mode": "window", "seconds": null})",
                  "invalid type: null, expected u32 at line 1 column 35"},
        ErrorCase{R"({"mode": 5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
        ErrorCase{"[]", "missing field `mode` at line 1 column 2"},
        ErrorCase{R"(["none", 1])", "invalid length 1, expected 0 elements in sequence at line 1 column 11"},
        ErrorCase{R"(["window", 1, 2])", "invalid length 2, expected 1 element in sequence at line 1 column 16"},
        ErrorCase{"null", "invalid type: null, expected internally tagged enum Throttle at line 1 column 4"},
        ErrorCase{R"("none")", "invalid type: string \"none\", expected internally tagged enum Throttle at line 1 column 6"},
        ErrorCase{R"({"mode": "window", "seconds": 1 x})", "expected `,` or `}` at line 1 column 33"}));

TEST(Record, FlattenedPartReadAtTheClosingBrace) {
  constexpr std::string_view target =
      R"("id": "d1", "kind": "cli", "settings": {"timeout": 5}, "created_at": "2024-03-01T10:00:00Z")";
  // Places secret before, after and between the target's keys, because the two groups take
  // different paths while reading. The last text also has "Secret", which matches no key by case
  // and is ignored.
  for (const std::string& text : std::vector<std::string>{
           "{\"secret\": \"s\", " + std::string(target) + "}",
        "{" + std::string(target) + ", \"secret\": \"s\"}",
        "{\"id\": \"d1\", \"secret\": \"s\", \"kind\": \"cli\", \"settings\": {\"timeout\": 5}, "
        "\"created_at\": \"2024-03-01T10:00:00Z\", \"Secret\": 1}"}) {
    auto made = decode_json<MadeTarget>(text);
    EXPECT_EQ(made.target.id, "d1");
    EXPECT_EQ(made.target.kind, Kind::cli);
    EXPECT_EQ(made.target.settings.timeout, 5u);
    EXPECT_EQ(made.secret, "s");
  }
  auto no_secret = decode_json<MadeTarget>("{" + std::string(target) + ", \"secret\": null}");
  EXPECT_FALSE(no_secret.secret);
  // owner was never given and is written as null, since its key has no omit_none. The defaulted
  // lists appear as empty arrays, and secret follows all of the target's keys.
  EXPECT_EQ(encode_json(no_secret),
            R"({"id":"d1","kind":"cli","owner":null,"settings":{"timeout":5,"rules":[],)"
            R"("statuses":[]},"created_at":"2024-03-01T10:00:00Z","secret":null})");
}

class FlattenErrors : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(FlattenErrors, Message) {
  EXPECT_EQ(decode_error<MadeTarget>(GetParam().text), GetParam().message);
}
// Own and flattened keys fail at different moments. A repeated secret is caught at its key, column
// 25, but a repeated id only at the closing brace, column 22, as is a wrong type: the 5 given for
// id is reported at column 78. Held values also follow slightly different rules from text: {"cli":
// {}} is accepted as a kind here and refused in EnumErrors, and a number gives "expected string or
// map". Changing one path does not change the other.
INSTANTIATE_TEST_SUITE_P(
    Record, FlattenErrors,
    ::testing::Values(
        ErrorCase{R"({"secret": null, "secret": "x"})", "duplicate field `secret` at line 1 column 25"},
        ErrorCase{R"({"secret": 5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        ErrorCase{R"({"id": "a", "id": "b"})", "duplicate field `id` at line 1 column 22"},
        ErrorCase{"{\"id\": \"a\"\n}", "missing field `kind` at line 2 column 1"},
        ErrorCase{R"({"id": 5, "kind": "cli" x})", "expected `,` or `}` at line 1 column 25"},
        ErrorCase{R"({"id": 5, "kind": "cli", "settings": {}, "created_at": "2024-03-01T10:00:00Z"})",
                  "invalid type: integer `5`, expected a string at line 1 column 78"},
        ErrorCase{R"({"id": "a", "kind": {"cli": {}}, "settings": {"timeout": 1}, "created_at": "2024-03-01T10:00:00Z"})",
                  "(no error)"},
        ErrorCase{R"({"id": "a", "kind": {}, "settings": {"timeout": 1}, "created_at": "2024-03-01T10:00:00Z"})",
                  "invalid value: map, expected map with a single key at line 1 column 89"},
        ErrorCase{R"({"id": "a", "kind": {"cli": null, "http": null}, "settings": {"timeout": 1}})",
                  "invalid value: map, expected map with a single key at line 1 column 76"},
        ErrorCase{R"({"id": "a", "kind": {"cli": 1}})", "invalid type: integer `1`, expected unit at line 1 column 31"},
        ErrorCase{R"({"id": "a", "kind": 1})", "invalid type: integer `1`, expected string or map at line 1 column 22"},
        ErrorCase{R"({"id": "a", "kind": null})", "invalid type: null, expected string or map at line 1 column 25"},
        ErrorCase{R"({"id": "a", "kind": "CLI"})", "unknown variant `CLI`, expected `http` or `cli` at line 1 column 26"},
        ErrorCase{R"({"id": "a", "kind": "cli", "settings": {"timeout": 1, "x": 1}})",
                  "unknown field `x`, expected one of `timeout`, `rules`, `statuses` at line 1 column 62"},
        ErrorCase{R"({"id": "a", "kind": "cli", "settings": [1, [], [], 4]})",
                  "invalid length 4, expected 3 elements in sequence at line 1 column 54"},
        ErrorCase{R"({"id": "a", "kind": "cli", "settings": {"timeout": 1, "statuses": [65536]}})",
                  "invalid value: integer `65536`, expected u16 at line 1 column 75"},
        ErrorCase{R"({"id": "a", "kind": "cli", "settings": {"timeout": 1, "rules": [{"nope": 1}]}})",
                  "unknown field `nope`, expected one of `set`, `add`, `remove`, `value` at line 1 column 78"},
        ErrorCase{R"(["a", "cli", null, {"timeout": 1}, "2024-03-01T10:00:00Z"])",
                  "invalid type: sequence, expected struct MadeTarget at line 1 column 1"}));

TEST(Record, ChangeBodyThreeStates) {
  Change c;
  c.paused = true;
  EXPECT_EQ(encode_json(c), R"({"paused":true})");
  c.paused = false;
  // Clearing is a deliberate state and writes null, while transform, not touched yet, stays out of
  // the output.
  c.filter = json::Patch<json::Value>::cleared();
  EXPECT_EQ(encode_json(c), R"({"paused":false,"filter":null})");
  c.paused.reset();
  c.filter = json::Patch<json::Value>::set(json::Object{{"type", "a"}});
  c.transform = json::Patch<json::Value>::cleared();
  EXPECT_EQ(encode_json(c), R"({"paused":null,"filter":{"type":"a"},"transform":null})");
  // Reading keeps the same distinction: null becomes cleared and any other value, here 1, becomes
  // set.
  auto read = decode_json<Change>(R"({"filter": null, "transform": 1})");
  EXPECT_TRUE(read.filter.is_cleared());
  EXPECT_TRUE(read.transform.is_set());
}

TEST(Record, FromParsedValue) {
  // Parsing to a generic value settles repeated keys before the record sees them, so "r2" wins and
  // there is no duplicate error. Text read straight into a record with a flattened part is refused
  // for the same repetition.
  auto d = json::from_value<Delivery>(json::parse(R"({"id": "r1", "method": "POST", "id": "r2"})"));
  EXPECT_EQ(d.request.id, "r2");  // the parsed value kept the last
  EXPECT_EQ(d.request.query, "");
  EXPECT_EQ(d.attempt, 1u);
  auto full = json::from_value<Delivery>(json::parse(
      R"({"id": "r1", "method": "GET", "event_id": null, "attempt": 3, "x": {},
          "headers": [["a", "1"], ["b", "2"], ["b", "3"]]})"));
  EXPECT_EQ(full.attempt, 3u);
  EXPECT_FALSE(full.event_id);
  // All three pairs remain although "b" occurs twice, and the size is asserted before the third is
  // indexed.
  ASSERT_EQ(full.request.headers.size(), 3u);
  EXPECT_EQ(full.request.headers[2].second, "3");

  EXPECT_EQ(value_error<Delivery>(R"({"path": "/"})"), "missing field `id`");
  EXPECT_EQ(value_error<Delivery>(R"({"id": "r"})"), "missing field `method`");
  EXPECT_EQ(value_error<Delivery>(R"({"id": "r", "method": "GET", "attempt": -1})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_error<Delivery>(R"({"id": "r", "method": "GET", "attempt": 1.0})"),
            "invalid type: floating point `1.0`, expected u32");
  // Too few and too many elements are worded differently: one is measured against the tuple size,
  // the other only says fewer were expected. Read from text, the surplus would instead be reported
  // as trailing characters.
  EXPECT_EQ(value_error<Delivery>(R"({"id": "r", "method": "GET", "headers": [["a"]]})"),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(value_error<Delivery>(R"({"id": "r", "method": "GET", "headers": [["a", "b", "c"]]})"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_error<Delivery>(R"({"id": "r", "method": "GET", "headers": null})"),
            "invalid type: null, expected a sequence");
  // Delivery has a flattened part and refuses an array; Refusal below has none and accepts one.
  EXPECT_EQ(value_error<Delivery>("[]"), "invalid type: sequence, expected struct Delivery");

  auto refusal = json::from_value<Refusal>(json::parse(R"(["unauthorized", "no"])"));
  EXPECT_EQ(refusal.reason, "unauthorized");
  EXPECT_EQ(refusal.message, "no");
  EXPECT_EQ(value_error<Refusal>(R"(["a"])"),
            "invalid length 1, expected struct Refusal with 2 elements");
  EXPECT_EQ(value_error<Refusal>(R"(["a", "b", "c"])"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_error<Refusal>(R"({"message": "m"})"), "missing field `reason`");
}

TEST(Record, HandWrittenCodec) {
  auto shape = decode_json<Shape>(R"({"points": ["1,2", "3,4"]})");
  ASSERT_EQ(shape.points.size(), 2u);
  EXPECT_EQ(shape.points[1].y, 4);
  EXPECT_EQ(encode_json(shape), R"({"points":["1,2","3,4"]})");
  // The string itself is valid JSON, so the error comes after reading it, at its closing quote in
  // column 16. The wrong type in the next check is found by peeking and reported at the 5, column
  // 13.
  EXPECT_EQ(decode_error<Shape>(R"({"points": ["12"]})"), "invalid point at line 1 column 16");
  EXPECT_EQ(decode_error<Shape>(R"({"points": [5]})"),
            "invalid type: integer `5`, expected a point at line 1 column 13");
  // Runs the Held overload of read, which has to give the same wording as the Reader one, without
  // the position.
  EXPECT_EQ(value_error<Shape>(R"({"points": [true]})"),
            "invalid type: boolean `true`, expected a point");
}

TEST(Record, TaggedInsideObjectOnlyRecord) {
  auto s = decode_json<Source>(R"({"id": "s", "throttle": {"mode": "window", "seconds": 9}})");
  EXPECT_EQ(std::get<Window>(s.throttle).seconds, 9u);
  EXPECT_EQ(decode_error<Source>(R"(["s", {"mode": "none"}])"),
            "invalid type: sequence, expected struct Source at line 1 column 1");
  // The inner error is raised at the throttle's own closing brace, column 50, so the outer record
  // never reaches "y", which it would have ignored.
  EXPECT_EQ(decode_error<Source>(R"({"id": "s", "throttle": {"mode": "window", "x": 1}, "y": 2})"),
            "unknown field `x`, expected `seconds` at line 1 column 50");
  // The held path accepts the array form of a tagged value too, even inside a record that allows
  // objects only.
  auto from_value = json::from_value<Source>(json::parse(R"({"id": "s", "throttle": ["sliding", 5]})"));
  EXPECT_EQ(std::get<Sliding>(from_value.throttle).seconds, 5u);
}

}  // namespace
}  // namespace morvanta
