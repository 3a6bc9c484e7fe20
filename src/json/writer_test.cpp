// Compact and pretty text, string escapes and number forms, byte for byte.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.hpp"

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
