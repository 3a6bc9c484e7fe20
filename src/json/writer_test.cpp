// Compact and pretty text, string escapes, text that is not UTF-8 and number
// forms, byte for byte.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/json.hpp"
#include "platform/utf8.hpp"

namespace morvanta::json {
namespace {

TEST(Writer, EscapesOnlyWhatJsonNeeds) {
  std::string s = "line\nfeed\ttab \"quote\" back\\slash /slash \xc3\xa9";
  s += '\x01';
  s += '\x1f';
  s += "\b\f\r";
  EXPECT_EQ(write(Value(s)),
            "\"line\\nfeed\\ttab \\\"quote\\\" back\\\\slash /slash \xc3\xa9\\u0001\\u001f"
            "\\b\\f\\r\"");
  EXPECT_EQ(write(Value(std::string(1, '\0'))), "\"\\u0000\"");
}

struct TextCase {
  std::string in;
  std::string out;  // between the quotes
};

class WriterText : public testing::TestWithParam<TextCase> {};

// Whatever the bytes, the text written is UTF-8 and reads back: each byte
// that does not belong to a well-formed character becomes U+FFFD on its own.
TEST_P(WriterText, IsUtf8ThatReadsBack) {
  const TextCase& c = GetParam();
  const std::string quoted = "\"" + c.out + "\"";
  for (bool pretty : {false, true}) {
    Writer as_string(pretty);
    as_string.string(c.in);
    EXPECT_EQ(as_string.text(), quoted);
    Writer as_key(pretty);
    as_key.begin_object();
    as_key.key(c.in);
    as_key.null();
    as_key.end_object();
    EXPECT_EQ(as_key.text(), pretty ? "{\n  " + quoted + ": null\n}" : "{" + quoted + ":null}");
  }
  EXPECT_TRUE(is_valid_utf8(quoted));
  EXPECT_EQ(write(parse(quoted)), quoted);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Writer, WriterText,
    testing::Values(
        TextCase{"", ""},
        // Well-formed text, at the edges of each length, is written unchanged.
        TextCase{"\x7F\xC2\x80\xDF\xBF", "\x7F\xC2\x80\xDF\xBF"},  // DEL, U+0080, U+07FF
        TextCase{"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",   // U+0800, U+D7FF,
                 "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},  // U+E000, U+FFFF
        TextCase{"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        TextCase{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + R,
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + R},
        // Escapes as before, beside non-ASCII text.
        TextCase{"\xC3\xA9\"\\\b\f\n\r\t\x01\x1F/\xC3\xA9",
                 "\xC3\xA9\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\xC3\xA9"},
        TextCase{std::string("\0", 1), "\\u0000"},
        // Bytes that never begin a character, and lone continuation bytes.
        TextCase{"X-Caf\xE9", "X-Caf" + R},  // Latin-1
        TextCase{"a\xFF" "b\xFE\xF5\xF8", "a" + R + "b" + R + R + R},
        TextCase{"\x80\xBF" "a", R + R + "a"},
        // Cut short: at the end, before ASCII, before an escape, before a lead byte.
        TextCase{"\xC3", R},
        TextCase{"\xE2\x82", R + R},
        TextCase{"\xF0\x9F\x98" "x", R + R + R + "x"},
        TextCase{"\xE2\x82\"\n", R + R + "\\\"\\n"},
        TextCase{"\xE2\xC3\xA9", R + "\xC3\xA9"},
        // Overlong forms.
        TextCase{"\xC0\xAF\xC1\xBF", R + R + R + R},
        TextCase{"\xE0\x80\xAF\xE0\x9F\xBF", R + R + R + R + R + R},
        TextCase{"\xF0\x80\x80\xAF\xF0\x8F\xBF\xBF", R + R + R + R + R + R + R + R},
        // Surrogates, paired or not.
        TextCase{"\xED\xA0\x80", R + R + R},
        TextCase{"\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
        TextCase{"\xED\xBF\xBF" "z", R + R + R + "z"},
        // Above U+10FFFF.
        TextCase{"\xF4\x90\x80\x80", R + R + R + R},
        TextCase{"\xF7\xBF\xBF\xBF", R + R + R + R}));

TEST(Writer, CompactHasNoWhiteSpace) {
  Value v = parse(R"({ "list" : [ 1 , { } , [ ] , null ], "s": "a b" })");
  EXPECT_EQ(write(v), R"({"list":[1,{},[],null],"s":"a b"})");
}

TEST(Writer, PrettyTwoSpacesNoFinalNewline) {
  Value v = parse(R"({"b": [1, {"c": true}], "a": {}, "e": [], "d": "x"})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": true\n"
            "    }\n"
            "  ],\n"
            "  \"d\": \"x\",\n"
            "  \"e\": []\n"
            "}");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
  EXPECT_EQ(write_pretty(parse("[[]]")), "[\n  []\n]");
}

TEST(Writer, Numbers) {
  Writer w;
  w.begin_array();
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.f64(200.0);
  w.f64(-0.0);
  w.f64(0.1 + 0.2);
  w.f64(std::numeric_limits<double>::infinity());
  w.f64(1.5e-7);
  w.end_array();
  EXPECT_EQ(w.text(),
            "[18446744073709551615,-9223372036854775808,200.0,-0.0,0.30000000000000004,null,"
            "1.5e-7]");
}

TEST(Writer, StringVectorsAndOptionals) {
  EXPECT_EQ(encode_json(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(encode_json_pretty(std::vector<std::string>{}), "[]");
  EXPECT_EQ(encode_json(std::optional<std::string>{}), "null");
  EXPECT_EQ(encode_json(std::map<std::string, std::string>{{"b", "1"}, {"a", "2"}}),
            R"({"a":"2","b":"1"})");
}

}  // namespace
}  // namespace morvanta::json
