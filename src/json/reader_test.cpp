// The text level: syntax messages with their positions, numbers, strings,
// nesting, and the generic value read from text.
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.hpp"
#include "platform/error.hpp"

namespace morvanta::json {
namespace {

// Hands back the exact what() text, so one string comparison checks both the message and its
// position. Text that parses without failure yields "(no error)", which no case expects, so a
// failure that goes missing shows up as a plain mismatch. An Error of another kind still returns
// its text but fails the test through EXPECT_TRUE.
std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::json));
    return e.what();
  }
  return "(no error)";
}

// The text is an owning string because some cases build it at run time, such as 200 nines followed
// by "e200".
struct SyntaxCase {
  std::string text;
  std::string message;
};

class Syntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(Syntax, MessageAndPosition) { EXPECT_EQ(parse_error(GetParam().text), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Reader, Syntax,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   \n  ", "EOF while parsing a value at line 2 column 2"},
        SyntaxCase{"[1] 2", "trailing characters at line 1 column 5"},
        SyntaxCase{"{\"a\":1}x", "trailing characters at line 1 column 8"},
        SyntaxCase{"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{,}", "key must be a string at line 1 column 2"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"[nul]", "expected ident at line 1 column 5"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[x]", "expected value at line 1 column 2"},
        SyntaxCase{"\f[1]", "expected value at line 1 column 1"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\", "EOF while parsing a string at line 1 column 2"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        SyntaxCase{std::string("\"a\x01" "b\""),
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"\"a\nb\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                   "column 0"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        SyntaxCase{"{\"\xff\": 1}", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{"\"a\\n\xff\"", "invalid unicode code point at line 1 column 6"},
        SyntaxCase{"\xc3\xa9", "expected value at line 1 column 1"},
        SyntaxCase{"007", "invalid number at line 1 column 2"},
        SyntaxCase{"-01", "invalid number at line 1 column 3"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"[-]", "invalid number at line 1 column 3"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.a", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"1ex", "invalid number at line 1 column 3"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"[-1.5e309]", "number out of range at line 1 column 9"},
        SyntaxCase{std::string(200, '9') + "e200",
                   "number out of range at line 1 column 204"},
        SyntaxCase{std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{"[" + std::string(64, '{'), "key must be a string at line 1 column 3"}));

TEST(Reader, NestingLimitIs127) {
  // Exactly 127 levels open at once. The outermost array holds one element, the next array, so
  // size() is 1 at any depth.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(parse(ok).size(), 1u);
  std::string objects;
  // 126 objects around one empty array make 127 levels again, which shows that arrays and objects
  // share a single count.
  for (int i = 0; i < 126; ++i) objects += "{\"a\":";
  objects += "[]" + std::string(126, '}');
  EXPECT_TRUE(parse(objects).is_object());
  // One more object pushes the inner array to level 128. The column is 5 bytes for the new
  // object's opening and key, 126 * 5 = 630 for the others, and 1 for the "[" that was looked at
  // but not taken: 636.
  EXPECT_EQ(parse_error("{\"a\":" + objects + "}"),
            "recursion limit exceeded at line 1 column " + std::to_string(5 + 126 * 5 + 1));
}

TEST(Reader, WhiteSpaceAroundTheValue) {
  // Space, tab, carriage return and newline stand on both sides of the value. A form feed is not
  // among them: the syntax cases expect it to fail.
  EXPECT_EQ(parse(" \t\r\n[1]\n  \r\n\t").size(), 1u);
  EXPECT_EQ(write(parse("{ \"a\" : [ 1 , 2 ] }")), "{\"a\":[1,2]}");
}

TEST(Reader, GenericObjectsSortAndKeepTheLastRepeat) {
  // Members come back in key order whatever their order in the text, so tests can compare written
  // output exactly.
  EXPECT_EQ(write(parse(R"({"b": 1, "a": 2})")), R"({"a":2,"b":1})");
  // The size of 1 shows that the repeat replaced the first member instead of standing beside it.
  Value v = parse(R"({"a": 1, "a": 2})");
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.find("a")->as_u64(), 2u);
  // Byte order: upper case before lower case, shorter prefix first.
  EXPECT_EQ(write(parse(R"({"b": 0, "B": 0, "ab": 0, "a": 0, "\u00e9": 0})")),
            "{\"B\":0,\"a\":0,\"ab\":0,\"b\":0,\"\xc3\xa9\":0}");
}

struct NumberCase {
  std::string text;
  Value::Kind kind;
  std::string written;
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, KindAndText) {
  Value v = parse(GetParam().text);
  // The input text is streamed into the failure, since two mismatched kinds alone would not tell
  // which number was read.
  EXPECT_EQ(v.kind(), GetParam().kind) << GetParam().text;
  EXPECT_EQ(write(v), GetParam().written);
}

// The cases sit on both sides of each boundary. 18446744073709551615 is 2^64 - 1 and stays u64;
// one more becomes a rounded double. -9223372036854775808 is -2^63 and stays i64; one less becomes
// a double. "-0" is a double because an integer would lose the sign. 1e-400 underflows to zero
// without failing, unlike 1e400. In writing, 1e15 is still spelled out while 1e16 gets an
// exponent, and 0.00001 is spelled out while 0.000001 becomes 1e-6.
INSTANTIATE_TEST_SUITE_P(
    Reader, Numbers,
    ::testing::Values(NumberCase{"0", Value::Kind::u64, "0"},
                      NumberCase{"5", Value::Kind::u64, "5"},
                      NumberCase{"-5", Value::Kind::i64, "-5"},
                      NumberCase{"-0", Value::Kind::f64, "-0.0"},
                      NumberCase{"0.0", Value::Kind::f64, "0.0"},
                      NumberCase{"1.5", Value::Kind::f64, "1.5"},
                      NumberCase{"1e2", Value::Kind::f64, "100.0"},
                      NumberCase{"1E+2", Value::Kind::f64, "100.0"},
                      NumberCase{"2.5e-3", Value::Kind::f64, "0.0025"},
                      NumberCase{"1e-400", Value::Kind::f64, "0.0"},
                      NumberCase{"-1e-400", Value::Kind::f64, "-0.0"},
                      NumberCase{"18446744073709551615", Value::Kind::u64,
                                 "18446744073709551615"},
                      NumberCase{"18446744073709551616", Value::Kind::f64,
                                 "1.8446744073709552e19"},
                      NumberCase{"-9223372036854775808", Value::Kind::i64,
                                 "-9223372036854775808"},
                      NumberCase{"-9223372036854775809", Value::Kind::f64,
                                 "-9.223372036854776e18"},
                      NumberCase{"0.1", Value::Kind::f64, "0.1"},
                      NumberCase{"1e300", Value::Kind::f64, "1e300"},
                      NumberCase{"1e16", Value::Kind::f64, "1e16"},
                      NumberCase{"1e15", Value::Kind::f64, "1000000000000000.0"},
                      NumberCase{"123456.789", Value::Kind::f64, "123456.789"},
                      NumberCase{"0.0001", Value::Kind::f64, "0.0001"},
                      NumberCase{"0.00001", Value::Kind::f64, "0.00001"},
                      NumberCase{"0.000001", Value::Kind::f64, "1e-6"},
                      NumberCase{"1.7976931348623157e308", Value::Kind::f64,
                                 "1.7976931348623157e308"},
                      NumberCase{"5e-324", Value::Kind::f64, "5e-324"}));

TEST(Reader, StringsDecodeEscapes) {
  // The raw literal keeps the backslashes, so the escapes are decoded by the reader and not by
  // C++.
  Value v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "caf\u00E9"])");
  const Array& a = v.as_array();
  EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "\xc3\xa9\xe2\x82\xac");
  // A surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
  // takes four bytes in UTF-8 and not two separate three-byte sequences.
  EXPECT_EQ(a[2].as_string(), "\xf0\x9f\x98\x80");
  // Upper case hex digits are accepted as well; the second string used lower case for the same
  // character.
  EXPECT_EQ(a[3].as_string(), "caf\xc3\xa9");
  EXPECT_EQ(parse("\"\xf0\x9f\x98\x80 raw\"").as_string(), "\xf0\x9f\x98\x80 raw");
  // The expected string is built with a length, because a literal holding only a NUL would convert
  // to an empty string.
  EXPECT_EQ(parse("\"\\u0000\"").as_string(), std::string(1, '\0'));
}

TEST(Reader, LongStringsAcrossTheFastPath) {
  std::string body(1000, 'x');
  // These two bytes form one valid two-byte character inside the long plain run, so the text must
  // come back unchanged.
  body[517] = '\xc3';
  body[518] = '\xa9';
  EXPECT_EQ(parse("\"" + body + "\"").as_string(), body);
  // A continuation byte with no lead byte. The column is 1 + 1000 + 1 = 1002, the closing quote,
  // and not the place of the bad byte.
  body[700] = '\x80';
  EXPECT_EQ(parse_error("\"" + body + "\""), "invalid unicode code point at line 1 column 1002");
  // One escape between two plain runs of 40 bytes: the text before it has to be kept and the text
  // after it appended.
  std::string quoted = std::string(40, 'a') + "\\\"" + std::string(40, 'b');
  EXPECT_EQ(parse("\"" + quoted + "\"").as_string(),
            std::string(40, 'a') + "\"" + std::string(40, 'b'));
}

TEST(Reader, ValueAccessors) {
  Value v = parse(R"({"status": "ok", "response": {"n": -3}, "list": [1]})");
  EXPECT_EQ(v.find("status")->string_or_empty(), "ok");
  EXPECT_EQ(v.find("response")->find("n")->as_i64(), -3);
  EXPECT_EQ(v.find("missing"), nullptr);
  // Looking up a key in a value that is not an object gives a null pointer, just as a missing key
  // does.
  EXPECT_EQ(v.find("status")->find("x"), nullptr);
  Value built;
  // A default-built Value turns into an object when indexed by a key, and the new "list" member
  // turns into an array on its first push_back.
  built["token"] = "t";
  built["list"].push_back(1);
  built["neg"] = -1;
  built["flag"] = true;
  EXPECT_EQ(write(built), R"({"flag":true,"list":[1],"neg":-1,"token":"t"})");
  // A plain int must get the kind the parser would choose: u64 for 5, i64 for -5. Otherwise built
  // and parsed values would not compare equal.
  EXPECT_EQ(Value(5), parse("5"));
  EXPECT_EQ(Value(-5), parse("-5"));
  // Equality looks at the kind too, so the integer 5 and the double 5.0 differ.
  EXPECT_NE(Value(5), parse("5.0"));
  EXPECT_EQ(parse(R"({"a": [1, {"b": null}]})"),
            Value(Object{{"a", Array{1, Object{{"b", nullptr}}}}}));
}

}  // namespace
}  // namespace morvanta::json
