/*
 * Tests path edits on their own first, then the whole preparation with edits and editor. The edit
 * cases go through after(), which turns either outcome into one string, so successes and error
 * texts share a table. The coroutine is driven to its end by run_to_end. The editor is a small
 * shell script that the environment variables point to, so these tests need a shell and must set
 * the variables before the call.
 */
#include "commands/payload.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "testutil/fake_editor.hpp"
#include "testutil/run.hpp"
#include "json/json.hpp"
#include "platform/error.hpp"
#include "testutil/scoped_env.hpp"

namespace morvanta {
namespace {

using test::run_to_end;

using test::FakeEditor;
using test::ScopedEnv;

constexpr std::string_view sample_body =
    R"({"data":{"object":{"amount":100,"flag":false}},"items":[{"id":"a"},{"id":"b"}],"n":1})";

// The document after the edit, compact, or the edit's error text.
std::string after(std::string_view edit, std::string_view body = sample_body) {
  // Parsed outside the try block, so a malformed body in a test case fails loudly and is not
  // mistaken for an error of the edit.
  json::Value document = json::parse(body);
  try {
    apply_set(document, edit);
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
  return json::write(document);
}

struct SetCase {
  const char* edit;
  const char* body;  // null: the sample body
  const char* expected;
};

class ApplySet : public ::testing::TestWithParam<SetCase> {};

TEST_P(ApplySet, ChangesTheDocumentOrFailsWithItsText) {
  const SetCase& c = GetParam();
  EXPECT_EQ(after(c.edit, c.body ? c.body : sample_body), c.expected) << c.edit;
}

// Results are compact JSON with sorted keys, which is why "meta" lands before the existing "z".
// True becomes a string because JSON literals are lower case, whereas the spaces around a JSON
// list are dropped by the parser. "01" is index 1, while the index of 23 nines is too large for
// any std::size_t. Index 2 in a list of 2 fails, as edits never append. In "=1" the path is empty,
// which counts as one empty segment.
INSTANTIATE_TEST_SUITE_P(Edits, ApplySet, ::testing::Values(
    SetCase{"data.object.amount=500", R"({"data":{"object":{"amount":100}}})",
            R"({"data":{"object":{"amount":500}}})"},
    SetCase{"data.object.amount=\"500\"", R"({"data":{"object":{"amount":100}}})",
            R"({"data":{"object":{"amount":"500"}}})"},
    SetCase{"data.object.note=hello", R"({"data":{"object":{}}})",
            R"({"data":{"object":{"note":"hello"}}})"},
    SetCase{"flag=true", "{}", R"({"flag":true})"},
    SetCase{"flag=True", "{}", R"({"flag":"True"})"},
    SetCase{"v= [1, {\"b\": null}] ", "{}", R"({"v":[1,{"b":null}]})"},
    SetCase{"meta.source=cli", R"({"z":1})", R"({"meta":{"source":"cli"},"z":1})"},
    SetCase{"a.b.c=1", "{}", R"({"a":{"b":{"c":1}}})"},
    SetCase{"items.0.id=x", R"({"items":[{"id":"a"},{"id":"b"}]})",
            R"({"items":[{"id":"x"},{"id":"b"}]})"},
    SetCase{"items.+1=x", R"({"items":[1,2]})", R"({"items":[1,"x"]})"},
    SetCase{"items.01=x", R"({"items":[1,2]})", R"({"items":[1,"x"]})"},
    SetCase{"filter=a=b", "{}", R"({"filter":"a=b"})"},
    SetCase{"note=", "{}", R"({"note":""})"},
    SetCase{"0=x", "[1]", R"(["x"])"},
    SetCase{"items.2.id=x", R"({"items":[{},{}]})",
            "error: `2` in `items.2.id` is not an index of a list of 2"},
    SetCase{"items.-1.id=x", R"({"items":[{},{}]})",
            "error: `-1` in `items.-1.id` is not an index of a list of 2"},
    SetCase{"items.2=x", R"({"items":[1,2]})",
            "error: `2` in `items.2` is not an index of a list of 2"},
    SetCase{"items.x=1", R"({"items":[]})",
            "error: `x` in `items.x` is not an index of a list of 0"},
    SetCase{"items.++1=1", R"({"items":[1,2]})",
            "error: `++1` in `items.++1` is not an index of a list of 2"},
    SetCase{"items.99999999999999999999999=1", R"({"items":[1]})",
            "error: `99999999999999999999999` in `items.99999999999999999999999` is not an "
            "index of a list of 1"},
    SetCase{"data.object.amount.value=1", R"({"data":{"object":{"amount":100}}})",
            "error: `data.object.amount.value` goes through a value that isn't an object or a "
            "list"},
    SetCase{"x=1", "7", "error: `x` goes through a value that isn't an object or a list"},
    SetCase{"a..b=1", "{}", "error: `a..b` is not a path like data.object.amount"},
    SetCase{".a=1", "{}", "error: `.a` is not a path like data.object.amount"},
    SetCase{"a.=1", "{}", "error: `a.` is not a path like data.object.amount"},
    SetCase{"=1", "{}", "error: `` is not a path like data.object.amount"},
    SetCase{"amount 500", "{}",
            "error: `amount 500` is not path=value, e.g. data.object.amount=500"}));

// A path as deep as a JSON text may nest is taken; a deeper one is refused
// before anything is built, however long it is.
std::string deep_path(std::size_t segments) {
  // Three segments give "a.a.a", which is 2n - 1 bytes for n segments.
  std::string path = "a";
  for (std::size_t i = 1; i < segments; ++i) path += ".a";
  return path;
}

// The root object plus one new object for each segment but the last gives 1 + 126 = 127 opening
// braces.
TEST(ApplySetDepth, APathAsDeepAsTheNestingLimitIsTaken) {
  json::Value document = json::Object{};
  apply_set(document, deep_path(127) + "=1");
  const std::string text = json::write(document);
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 127);
  // Still a text that this program reads back.
  EXPECT_EQ(json::write(json::parse(text)), text);
}

TEST(ApplySetDepth, ADeeperPathIsRefused) {
  // 128 is the first depth over the limit; the larger ones show that length makes no difference.
  // Even the shortest path here has 255 bytes, so each message quotes a shortened one. The paths
  // are plain ASCII, so the cut falls at exactly 63 bytes.
  for (const std::size_t segments : {128u, 20000u, 65000u}) {
    json::Value document = json::Object{};
    const std::string path = deep_path(segments);
    try {
      apply_set(document, path + "=1");
      ADD_FAILURE() << segments << " segments taken";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                fmt::format("`{}` is {} levels deep; a path may go at most 127 deep",
                            path.substr(0, 63) + "...", segments));
    }
    // Nothing was built on the way.
    EXPECT_TRUE(json::write(document) == "{}") << segments;
  }
}

TEST(ParseListIndex, AcceptsDigitsWithAnOptionalPlus) {
  EXPECT_EQ(parse_list_index("0", 1, "p"), 0u);
  EXPECT_EQ(parse_list_index("+2", 3, "p"), 2u);
  // Leading zeros do not mean octal: "007" is 7, just below the length of 8.
  EXPECT_EQ(parse_list_index("007", 8, "p"), 7u);
  // "3" is a well-formed number but equals the length, so it is one past the last index. "1 " and
  // "1e0" begin with a digit and fail because something is left over after it. "-0" is refused
  // even though its value would fit.
  for (const char* bad : {"", "+", " 1", "1 ", "1e0", "0x1", "-0", "3"}) {
    try {
      parse_list_index(bad, 3, "a.b");
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "`" + std::string(bad) + "` in `a.b` is not an index of a list of 3");
      // A single entry means the error carries no underlying cause.
      EXPECT_EQ(e.chain().size(), 1u);
    }
  }
}

records::Fixture fixture(std::string body) {
  records::Fixture f;
  f.summary = {"stripe", "charge.succeeded", "A charge"};
  f.body = std::move(body);
  return f;
}

// Returns "prepared" when nothing is thrown, so a missing error shows up as a mismatch in the
// caller's comparison.
std::string payload_error(const records::Fixture& f, std::vector<std::string> edits, bool edit) {
  try {
    run_to_end(prepare_payload(f, edits, edit));
  } catch (const Error& e) {
    return e.what();
  }
  return "prepared";
}

// The first body has odd spacing, unsorted keys and trailing blanks, which parsing and writing
// would all change. The second is not JSON at all and passes because nothing parses it.
TEST(PreparePayload, WithoutEditsIsTheBodyByteForByte) {
  const std::string body = "{ \"b\" : 1,\n\t\"a\":2 }  ";
  EXPECT_EQ(run_to_end(prepare_payload(fixture(body), {}, false)), body);
  EXPECT_EQ(run_to_end(prepare_payload(fixture("a=1&b=2"), {}, false)), "a=1&b=2");
}

// A single edit is enough to reformat everything: keys are sorted at each level, so "x" moves
// before "y" inside "z", which no edit touched. The quotes around s belong to the JSON value, so
// the result is the string s without extra quotes.
TEST(PreparePayload, EditsRewriteTheWholeBodyAsSortedPrettyJson) {
  EXPECT_EQ(run_to_end(prepare_payload(fixture(R"({"z":{"y":1,"x":[true]},"a":0})"), {"a=5", "m=\"s\""},
                            false)),
            "{\n  \"a\": 5,\n  \"m\": \"s\",\n  \"z\": {\n    \"x\": [\n      true\n    ],\n"
            "    \"y\": 1\n  }\n}");
}

TEST(PreparePayload, EditsApplyInOrder) {
  EXPECT_EQ(run_to_end(prepare_payload(fixture("{}"), {"a=1", "a=2"}, false)), "{\n  \"a\": 2\n}");
}

TEST(PreparePayload, AFormBodyWithEditsIsNotJson) {
  try {
    run_to_end(prepare_payload(fixture("a=1&b=2"), {"a=2"}, false));
    FAIL();
  } catch (const Error& e) {
    // Must be an ASSERT, since the next lines index the chain. The first entry is the message for
    // the user and the second the parser's own error.
    ASSERT_GE(e.chain().size(), 2u);
    EXPECT_EQ(e.chain()[0].text, "the sample's body is not JSON");
    EXPECT_EQ(e.chain()[1].kind, ErrorKind::json);
  }
}

// The third edit is invalid too, but the message names the second, which shows that the edits stop
// at the first failure.
TEST(PreparePayload, TheFirstFailingEditEndsIt) {
  EXPECT_EQ(payload_error(fixture("{}"), {"ok=1", "bad", "a..b=1"}, false),
            "`bad` is not path=value, e.g. data.object.amount=500");
}

TEST(PreparePayload, TheEditorSeesTheEditedJsonAndItsTextIsKeptUntrimmed) {
  // The script gets the file to edit as $1. It first copies that file to "seen" next to itself,
  // which records what the editor was given, and then overwrites it. The raw string leaves \n for
  // the shell's printf to turn into line breaks.
  const FakeEditor fake(R"sh(cp "$1" "$(dirname "$0")/seen"; printf '\n  edited\n\n' > "$1")sh");
  // Cleared so that a VISUAL from the surrounding environment can't be used in place of EDITOR.
  const ScopedEnv visual("VISUAL", std::nullopt);
  const ScopedEnv editor("EDITOR", fake.path());
  EXPECT_EQ(run_to_end(prepare_payload(fixture(R"({"b":1,"a":2})"), {"a=3"}, true)), "\n  edited\n\n");
  std::ifstream seen(fake.dir() / "seen");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}),
            "{\n  \"a\": 3,\n  \"b\": 1\n}");
}

// The script only copies the file, so the text comes back as it was. Leaving the file unchanged is
// not an error, and the body's spacing and final newline survive the trip in both directions.
TEST(PreparePayload, TheEditorSeesTheBodyUnchangedWithoutEdits) {
  const FakeEditor fake(R"sh(cp "$1" "$(dirname "$0")/seen")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  const std::string body = "{ \"raw\" :1 }\n";
  EXPECT_EQ(run_to_end(prepare_payload(fixture(body), {}, true)), body);
  std::ifstream seen(fake.dir() / "seen");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}), body);
}

class EmptiedPayload : public ::testing::TestWithParam<const char*> {};

TEST_P(EmptiedPayload, IsRefused) {
  // The parameter is pasted into a single-quoted printf format, so it must not contain a quote or
  // a percent sign.
  const FakeEditor fake(std::string("printf '") + GetParam() + "' > \"$1\"");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(payload_error(fixture("{}"), {}, true),
            "The edited payload is empty; nothing was sent.");
}

// The first value leaves an empty file, the second one with only spaces, line breaks and a tab.
// The doubled backslashes pass \n and \t on to printf.
INSTANTIATE_TEST_SUITE_P(Blank, EmptiedPayload, ::testing::Values("", "  \\n\\n \\t\\n"));

// The script leaves the file with its "{}", so the error can only come from the exit status.
// prepare_payload adds no text of its own to it.
TEST(PreparePayload, AnEditorFailurePassesUnchanged) {
  const FakeEditor fake("exit 3");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(payload_error(fixture("{}"), {}, true),
            "the editor `" + fake.path() + "` exited with exit code: 3; nothing was sent");
}

}  // namespace
}  // namespace morvanta
