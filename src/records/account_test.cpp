/*
 * Checks how the account records are read from JSON, with the accepted forms in plain tests and
 * the refused ones in tables of input and exact message. A record may come as an object, with keys
 * in any order, or as an array of its fields in the order its describe function lists them, and
 * both forms may be mixed in one document. The messages include line and column, so a change in
 * where the reader notices an error fails here too.
 */
#include "records/account.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

TEST(Environment, ReadsObjectAndArrayForms) {
  const Environment expected{"e1", "dev", std::nullopt};
  // The same record four ways: with unknown keys, with the optional key left out, with keys
  // reordered and an unknown key repeated, and as an array. A repeat is refused only for declared
  // keys, as the failure table below shows.
  for (std::string_view text : {
           R"({"id": "e1", "kind": "dev", "retention_days": null, "extra": [1, {"x": 2}]})",
           R"({"id":"e1","kind":"dev"})",
           R"({"kind":"dev","x":1,"x":2,"id":"e1"})",
           R"(["e1", "dev", null])",
       }) {
    SCOPED_TRACE(text);
    auto env = decode_json<Environment>(text);
    EXPECT_EQ(env.id, expected.id);
    EXPECT_EQ(env.kind, expected.kind);
    EXPECT_EQ(env.retention_days, expected.retention_days);
  }
  EXPECT_EQ(decode_json<Environment>(R"(["e1","dev",-7])").retention_days, -7);
}

class EnvironmentFailure : public ::testing::TestWithParam<Case> {};
TEST_P(EnvironmentFailure, Message) {
  EXPECT_EQ(read_error<Environment>(GetParam().text), GetParam().message);
}
// The column is where the reader stood when it gave up: a missing field is noticed at the closing
// brace (column 11 of an 11-character object), a duplicate at the closing quote of the second key,
// before its value. An optional field may be left out of an object but not out of an array, so two
// elements are refused. The integer 9223372036854775808 is one above the largest int64.
INSTANTIATE_TEST_SUITE_P(Table, EnvironmentFailure, ::testing::Values(
    Case{R"(["e1","dev"])",
         "invalid length 2, expected struct Environment with 3 elements at line 1 column 12"},
    Case{R"(["e1","dev",null,4])", "trailing characters at line 1 column 18"},
    Case{R"(["e1","dev",null,])", "trailing comma at line 1 column 18"},
    Case{R"({"id":"e1","kind":"dev","retention_days":7.5})",
         "invalid type: floating point `7.5`, expected i64 at line 1 column 44"},
    Case{R"({"id":"e1","kind":"dev","retention_days":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60"},
    Case{R"({"id":"e1","kind":"dev","retention_days":null,"retention_days":1})",
         "duplicate field `retention_days` at line 1 column 62"},
    Case{R"({"id":"e1","kind":"dev","kind":"dev"})",
         "duplicate field `kind` at line 1 column 30"},
    Case{R"({"id":"e1"})", "missing field `kind` at line 1 column 11"},
    Case{R"("e1")", "invalid type: string \"e1\", expected struct Environment at line 1 column 4"},
    Case{"null", "invalid type: null, expected struct Environment at line 1 column 4"},
    Case{R"({"id":"e1","kind":null})",
         "invalid type: null, expected a string at line 1 column 22"}));

TEST(User, OnboardedDefaultsToFalseAndNameIsOptional) {
  auto user = decode_json<User>(R"({"id":"u1","email":"a@b","name":null})");
  EXPECT_EQ(user.id, "u1");
  EXPECT_EQ(user.email, "a@b");
  EXPECT_EQ(user.name, std::nullopt);
  EXPECT_FALSE(user.onboarded);

  // Unlike an optional field, a defaulted one may be missing from the end of the array: three
  // elements are enough here.
  user = decode_json<User>(R"(["u1","a@b",null])");
  EXPECT_FALSE(user.onboarded);
  user = decode_json<User>(R"(["u1","a@b","Ann",true])");
  EXPECT_EQ(user.name, "Ann");
  EXPECT_TRUE(user.onboarded);
}

class UserFailure : public ::testing::TestWithParam<Case> {};
TEST_P(UserFailure, Message) { EXPECT_EQ(read_error<User>(GetParam().text), GetParam().message); }
// A default covers absence only, so an explicit null is still refused. The length message names
// all 4 fields, although 3 elements are accepted.
INSTANTIATE_TEST_SUITE_P(Table, UserFailure, ::testing::Values(
    Case{R"({"id":"u1","email":"a@b","onboarded":null})",
         "invalid type: null, expected a boolean at line 1 column 41"},
    Case{R"(["u1","a@b"])", "invalid length 2, expected struct User with 4 elements at line 1 column 12"},
    Case{R"(["u1","a@b",null,false,1])", "trailing characters at line 1 column 24"},
    Case{"[]", "invalid length 0, expected struct User with 4 elements at line 1 column 2"}));

// The unknown keys hold an object, a null, a string and an empty array, so skipping has to step
// over whole values. The two environments use different forms within one list.
TEST(Session, ReadsNestedRecordsSkippingUndeclaredKeysAtEveryLevel) {
  auto session = decode_json<Session>(R"({
    "user": {"id": "u1", "email": "dev@example.com", "avatar": {"x": [1, 2]}},
    "extra": null,
    "organizations": [{
      "id": "o1", "name": "Acme", "role": "owner", "plan": "free",
      "projects": [{"id": "p1", "organization_id": "o1", "name": "Shop", "tags": [],
                    "environments": [{"id": "e1", "kind": "dev"}, ["e2", "prod", 30]]}]
    }]
  })");
  EXPECT_EQ(session.user.email, "dev@example.com");
  // ASSERT rather than EXPECT, since the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(session.organizations.size(), 1u);
  const Organization& org = session.organizations[0];
  EXPECT_EQ(org.role, "owner");
  ASSERT_EQ(org.projects.size(), 1u);
  const Project& project = org.projects[0];
  EXPECT_EQ(project.name, "Shop");
  ASSERT_EQ(project.environments.size(), 2u);
  EXPECT_EQ(project.environments[1].kind, "prod");
  EXPECT_EQ(project.environments[1].retention_days, 30);
}

TEST(Session, EmptyListsRead) {
  auto session = decode_json<Session>(R"({"user":["u1","a@b",null],"organizations":[]})");
  EXPECT_TRUE(session.organizations.empty());
  session = decode_json<Session>(
      R"({"user":["u1","a@b",null],"organizations":[{"id":"o","name":"n","role":"r","projects":[]}]})");
  EXPECT_TRUE(session.organizations[0].projects.empty());
}

class SessionFailure : public ::testing::TestWithParam<Case> {};
TEST_P(SessionFailure, Message) {
  EXPECT_EQ(read_error<Session>(GetParam().text), GetParam().message);
}
// Errors inside nested records carry positions in the whole document: the missing email is
// reported at column 19, the inner closing brace. A list is required and cannot be null, and a
// repeated key is caught even with other keys in between. In the last case the array is the
// session itself, so its first element is read as the User.
INSTANTIATE_TEST_SUITE_P(Table, SessionFailure, ::testing::Values(
    Case{R"({"user":{"id":"u1"},"organizations":[]})", "missing field `email` at line 1 column 19"},
    Case{R"({"user":["u1","a@b",null]})", "missing field `organizations` at line 1 column 26"},
    Case{R"({"user":["u1","a@b",null],"organizations":null})",
         "invalid type: null, expected a sequence at line 1 column 46"},
    Case{R"({"user":["u1","a@b",null],"organizations":[{"id":"o1","name":"Acme","role":"r","projects":[{"id":"p1","organization_id":"o1","name":"Shop","id":"p2","environments":[]}]}]})",
         "duplicate field `id` at line 1 column 143"},
    Case{R"(["u1","a@b"])", "invalid type: string \"u1\", expected struct User at line 1 column 5"}));

}  // namespace
}  // namespace morvanta::records
