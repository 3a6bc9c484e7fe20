/*
 * Checks how the sign-in records pass through JSON. The two answers are read from objects and from
 * arrays, and tables of bad texts pin the full error message down to its column. The two request
 * bodies go the other way and are compared as written text. Each test holds its own input, so they
 * can run in any order.
 */
#include "records/sign_in.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

TEST(DeviceLogin, ReadsAllSixKeysAndIgnoresOthers) {
  // Both numbers sit at an edge: zero is accepted, and 18446744073709551615 is the largest u64,
  // which a detour through a double would round. The unknown `scope` is skipped with all it nests.
  auto login = decode_json<DeviceLogin>(
      R"({"device_code":"dc_1","user_code":"ABCD-EFGH","verification_uri":"https://x.test/device",)"
      R"("verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":0,)"
      R"("interval":18446744073709551615,"scope":{"any":["thing"]}})");
  EXPECT_EQ(login.user_code, "ABCD-EFGH");
  EXPECT_EQ(login.expires_in, 0u);
  EXPECT_EQ(login.interval, 18446744073709551615u);
  // An array is read in the key order of describe, so the fourth string is the complete URI.
  login = decode_json<DeviceLogin>(R"(["dc","uc","u","uc?c",900,0])");
  EXPECT_EQ(login.verification_uri_complete, "uc?c");
  EXPECT_EQ(login.interval, 0u);
}

class DeviceLoginFailure : public ::testing::TestWithParam<Case> {};
TEST_P(DeviceLoginFailure, Message) {
  EXPECT_EQ(read_error<DeviceLogin>(GetParam().text), GetParam().message);
}
// The column tells where reading stopped. A wrong value is reported at its last character, so `-1`
// gives 186 and `5.0` gives 187; a missing key at the closing brace; a duplicate at the end of the
// second key. 18446744073709551616 is one above u64 and turns into a floating point number, so the
// fault is its type and not its value.
INSTANTIATE_TEST_SUITE_P(Table, DeviceLoginFailure, ::testing::Values(
    Case{R"({"device_code":"dc_1","user_code":"ABCD-EFGH","verification_uri":"https://x.test/device","expires_in":900,"interval":5})",
         "missing field `verification_uri_complete` at line 1 column 119"},
    Case{R"({"user_code":"ABCD-EFGH","verification_uri":"https://x.test/device","verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":900})",
         "missing field `device_code` at line 1 column 152"},
    Case{R"({"device_code":"dc_1","user_code":"ABCD-EFGH","verification_uri":"https://x.test/device","verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":900,"interval":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 186"},
    Case{R"({"device_code":"dc_1","user_code":"ABCD-EFGH","verification_uri":"https://x.test/device","verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":900,"interval":5.0})",
         "invalid type: floating point `5.0`, expected u64 at line 1 column 187"},
    Case{R"({"device_code":"dc_1","user_code":"ABCD-EFGH","verification_uri":"https://x.test/device","verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":900,"interval":"5"})",
         "invalid type: string \"5\", expected u64 at line 1 column 187"},
    Case{R"({"device_code":"dc_1","user_code":"ABCD-EFGH","verification_uri":"https://x.test/device","verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":900,"interval":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 204"},
    Case{R"({"device_code":"dc_1","user_code":null,"verification_uri":"https://x.test/device","verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":900,"interval":5})",
         "invalid type: null, expected a string at line 1 column 38"},
    Case{R"({"device_code":"dc_1","user_code":"ABCD-EFGH","verification_uri":"https://x.test/device","verification_uri_complete":"https://x.test/device?code=ABCD-EFGH","expires_in":900,"expires_in":900,"interval":5})",
         "duplicate field `expires_in` at line 1 column 185"},
    Case{R"(["dc","uc","u","uc",900])",
         "invalid length 5, expected struct DeviceLogin with 6 elements at line 1 column 24"},
    Case{R"(["dc","uc","u","uc",900,5,null])",
         "trailing characters at line 1 column 27"},
    Case{R"("dc")",
         "invalid type: string \"dc\", expected struct DeviceLogin at line 1 column 4"}
));

TEST(DeviceToken, OnlyTheStatusIsRequired) {
  auto token = decode_json<DeviceToken>(R"({"status":"pending"})");
  EXPECT_EQ(token.status, DeviceTokenStatus::pending);
  EXPECT_FALSE(token.token || token.user || token.expires_at);

  token = decode_json<DeviceToken>(R"({"status":"approved","token":null,"user":null})");
  EXPECT_EQ(token.status, DeviceTokenStatus::approved);
  EXPECT_FALSE(token.token || token.user);

  // An enum value may also come as an object with one key and null. The unknown `refresh` is
  // ignored, and 12:00 at +01:00 becomes 11:00 in UTC.
  token = decode_json<DeviceToken>(
      R"({"status":{"approved":null},"token":"mv_123","user":{"id":"u1","email":"a@b.test"},)"
      R"("expires_at":"2025-05-01T12:00:00+01:00","refresh":"x"})");
  EXPECT_EQ(token.token, "mv_123");
  // Ends the test when there is no user, before the next line reaches into it.
  ASSERT_TRUE(token.user);
  EXPECT_EQ(token.user->email, "a@b.test");
  EXPECT_EQ(token.expires_at->to_rfc3339(), "2025-05-01T11:00:00Z");

  // The array may stop after `status`, as the other three keys are marked defaulted.
  token = decode_json<DeviceToken>(R"(["pending"])");
  EXPECT_EQ(token.status, DeviceTokenStatus::pending);
  token = decode_json<DeviceToken>(R"(["approved","t",["u1","a@b",null]])");
  EXPECT_EQ(token.token, "t");
  EXPECT_EQ(token.user->id, "u1");
  EXPECT_EQ(token.expires_at, std::nullopt);
}

class DeviceTokenFailure : public ::testing::TestWithParam<Case> {};
TEST_P(DeviceTokenFailure, Message) {
  EXPECT_EQ(read_error<DeviceToken>(GetParam().text), GetParam().message);
}
// A null status fails at its first letter, since an enum, unlike the optional keys, takes no null.
// A key given as null still counts as given, which makes the second `token` a duplicate. The
// missing `email` is placed at the brace that closes the user, column 39, not at the end of the
// text.
INSTANTIATE_TEST_SUITE_P(Table, DeviceTokenFailure, ::testing::Values(
    Case{R"({"status":"Approved"})",
         "unknown variant `Approved`, expected `pending` or `approved` at line 1 column 20"},
    Case{R"({"status":null})",
         "expected value at line 1 column 11"},
    Case{R"({"token":"t"})",
         "missing field `status` at line 1 column 13"},
    Case{R"({"status":"approved","status":"approved"})",
         "duplicate field `status` at line 1 column 29"},
    Case{R"({"status":"approved","token":null,"token":"t"})",
         "duplicate field `token` at line 1 column 41"},
    Case{R"({"status":"approved","user":{"id":"u1"}})",
         "missing field `email` at line 1 column 39"},
    Case{R"({"status":"approved","user":"u1"})",
         "invalid type: string \"u1\", expected struct User at line 1 column 32"},
    Case{R"({"status":"approved","expires_at":"2024-13-01T00:00:00Z"})",
         "input is out of range at line 1 column 56"},
    Case{R"([])",
         "invalid length 0, expected struct DeviceToken with 4 elements at line 1 column 2"},
    Case{R"(["pending",null,null,null,null])",
         "trailing characters at line 1 column 27"},
    Case{R"(true)",
         "invalid type: boolean `true`, expected struct DeviceToken at line 1 column 4"}
));

TEST(SignInBodies, Written) {
  EXPECT_EQ(encode_json(DeviceLoginRequest{.client = "morvanta CLI"}), R"({"client":"morvanta CLI"})");
  // Quotes are escaped, but `ü` is written as it is.
  EXPECT_EQ(encode_json(DeviceLoginRequest{.client = "morvanta CLI on büro-\"1\""}),
            R"({"client":"morvanta CLI on büro-\"1\""})");
  EXPECT_EQ(encode_json(DeviceLoginRequest{}), R"({"client":null})");
  // The argument is an ordinary literal holding five characters, the last of them U+0001. The
  // expected text is raw, so its backslashes are the escapes that must stand in the output.
  EXPECT_EQ(encode_json(DeviceTokenRequest{.device_code = "dc\\1\u0001"}),
            R"({"device_code":"dc\\1\u0001"})");
}

}  // namespace
}  // namespace morvanta::records
