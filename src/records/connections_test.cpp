/*
 * Pins how connection records are read from JSON and how the bodies that create or change one are
 * written. Good texts go through decode_json and are checked member by member; bad ones go through
 * read_error in a parameterized table that compares the complete message, position included. The
 * write tests run encode_json on structs built in place and compare exact text, so key order and
 * the choice between null and a left-out key are part of what is checked. The tests share no
 * state.
 */
#include "records/connections.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

// The object form may leave out `transformation` and carry the undeclared key `mode`; a null
// filter and a missing transformation both read as none.
TEST(Connection, ReadsFilterAndTransformationAsGenericValues) {
  auto c = decode_json<Connection>(R"({
    "id": "con_1", "source_id": "src_1", "destination_id": "dst_1", "paused": false,
    "filter": null, "mode": "fanout",
    "created_at": "2024-05-01T12:00:00Z", "updated_at": "2024-05-01T12:00:00Z"})");
  EXPECT_EQ(c.id, "con_1");
  EXPECT_FALSE(c.paused);
  EXPECT_EQ(c.filter, std::nullopt);
  EXPECT_EQ(c.transformation, std::nullopt);

  // The same kind of record as an array: members are taken by position, so `paused` is the fourth
  // element, the filter the fifth and the transformation the sixth.
  c = decode_json<Connection>(R"(["con_2", "src_1", "dst_1", true,
    {"event_type": {"$in": ["a", "b"]}, "body": 1}, [1, 2.5],
    "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"])");
  EXPECT_TRUE(c.paused);
  // Ends the test here when the filter is none, because the next check dereferences it.
  ASSERT_TRUE(c.filter);
  // Compared by value, whatever the order of the members in the text.
  EXPECT_EQ(*c.filter, json::parse(R"({"body":1,"event_type":{"$in":["a","b"]}})"));
  EXPECT_EQ(json::write(*c.transformation), "[1,2.5]");
}

TEST(Connection, Lists) {
  EXPECT_TRUE(decode_json<std::vector<Connection>>("[]").empty());
  auto list = decode_json<std::vector<Connection>>(
      R"([["a","s","d",false,null,null,"2024-05-01T12:00:00Z","2024-05-01T12:00:00Z"],)"
      R"(["b","s","d",true,null,null,"2024-05-01T12:00:00Z","2024-05-01T12:00:00Z"]])");
  // Asserted before indexing, since list[1] on a shorter vector would be undefined behaviour.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, "b");
}

class ConnectionFailure : public ::testing::TestWithParam<Case> {};
TEST_P(ConnectionFailure, Message) {
  EXPECT_EQ(read_error<Connection>(GetParam().text), GetParam().message);
}
// Columns count from 1. A missing field is noticed at the closing brace, a duplicate at the
// closing quote of the second key: 88 characters precede the second `filter`, and its 8 characters
// end at column 96. When several fields are missing, the first declared one is named, so the row
// lacking both `id` and `updated_at` reports `id`.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionFailure, ::testing::Values(
    Case{R"({"id":"con_1","source_id":"src_1","destination_id":"dst_1","filter":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "missing field `paused` at line 1 column 145"},
    Case{R"({"id":"con_1","source_id":"src_1","destination_id":"dst_1","paused":null,"filter":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "invalid type: null, expected a boolean at line 1 column 72"},
    Case{R"({"source_id":"src_1","destination_id":"dst_1","paused":false,"filter":null,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "missing field `id` at line 1 column 147"},
    Case{R"({"source_id":"src_1","destination_id":"dst_1","paused":false,"filter":null,"created_at":"2024-05-01T12:00:00Z","x":1})",
         "missing field `id` at line 1 column 117"},
    Case{R"({"id":"con_1","source_id":"src_1","destination_id":"dst_1","paused":false,"filter":null,"updated_at":"2024-05-01T12:00:00Z"})",
         "missing field `created_at` at line 1 column 124"},
    Case{R"({"id":"con_1","source_id":"src_1","destination_id":"dst_1","paused":false,"filter":null,"filter":{"a":1},"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "duplicate field `filter` at line 1 column 96"},
    Case{R"({"id":"con_1","source_id":"src_1","destination_id":"dst_1","paused":false,"transformation":1,"transformation":1,"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "duplicate field `transformation` at line 1 column 109"},
    Case{R"({"id":"con_1","source_id":"src_1","destination_id":"dst_1","paused":false,"filter":{"a":[1,},"created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})",
         "expected value at line 1 column 92"},
    Case{R"(["con_1","src_1","dst_1",false,null,null,"2024-05-01T12:00:00Z"])",
         "invalid length 7, expected struct Connection with 8 elements at line 1 column 64"},
    Case{R"(7)",
         "invalid type: integer `7`, expected struct Connection at line 1 column 1"}
));

TEST(NewConnection, NoneIsWrittenAsNull) {
  EXPECT_EQ(encode_json(NewConnection{.source_id = "src_1", .destination_id = "dst_1"}),
            R"({"source_id":"src_1","destination_id":"dst_1","filter":null,"transformation":null})");
  // Elements inside an array keep their order on writing, so "b" stays before "a".
  NewConnection body{.source_id = "s", .destination_id = "d",
                     .filter = json::parse(R"({"event_type":{"$in":["b","a"]}})")};
  EXPECT_EQ(encode_json(body),
            R"({"source_id":"s","destination_id":"d","filter":{"event_type":{"$in":["b","a"]}},)"
            R"("transformation":null})");
}

// For `filter` and `transformation` an untouched patch leaves the key out, cleared() writes null
// and set() writes the value. `paused` has no left-out state: unset it is written as null, which
// is why the empty update gives {"paused":null}.
TEST(ConnectionUpdate, ThreeStatesPerField) {
  struct Row {
    ConnectionUpdate update;
    std::string_view body;
  };
  // Given as z then a and expected back as a then z, so this value also fixes the sorted order of
  // object members on writing.
  const json::Value filter = json::parse(R"({"z":1,"a":[true]})");
  for (const Row& row : {
           Row{{.paused = true}, R"({"paused":true})"},
           Row{{}, R"({"paused":null})"},
           Row{{.paused = false, .filter = json::Patch<json::Value>::cleared()},
               R"({"paused":false,"filter":null})"},
           Row{{.paused = false, .filter = json::Patch<json::Value>::set(filter)},
               R"({"paused":false,"filter":{"a":[true],"z":1}})"},
           Row{{.filter = json::Patch<json::Value>::set(json::Value{})},
               R"({"paused":null,"filter":null})"},
           Row{{.paused = true, .transformation = json::Patch<json::Value>::cleared()},
               R"({"paused":true,"transformation":null})"},
           Row{{.paused = true,
                .filter = json::Patch<json::Value>::set(json::Value("x")),
                .transformation = json::Patch<json::Value>::set(json::Value(2))},
               R"({"paused":true,"filter":"x","transformation":2})"},
       }) {
    EXPECT_EQ(encode_json(row.update), row.body);
  }
}

}  // namespace
}  // namespace morvanta::records
