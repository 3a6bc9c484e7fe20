/*
 * Checks reading and writing of a source's verification settings. Accepted texts are decoded,
 * inspected and encoded again, so that most tests cover both directions at once; refused texts are
 * run through a table of exact messages. Between them they fix which settings may be absent, how
 * none differs from empty or zero, and where a number or name stops being acceptable.
 */
#include "records/verification.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

TEST(Verification, MethodAloneLeavesEverythingElseNone) {
  auto v = decode_json<Verification>(R"({"method": "none"})");
  EXPECT_EQ(v.method, VerificationMethod::none);
  // One disjunction covers all eleven optional settings, so a single engaged one fails the check,
  // though without telling which.
  EXPECT_FALSE(v.header || v.algorithm || v.encoding || v.prefix || v.signed_content ||
               v.timestamp_header || v.tolerance_seconds || v.query || v.field ||
               v.allowed_ips || v.on_failure);
  EXPECT_EQ(encode_json(v), R"({"method":"none"})");
}

TEST(Verification, ReadsEverySettingInBothForms) {
  // All twelve settings are filled, with 4294967295 as the largest value a u32 can hold. The
  // algorithm uses the one-key object form of an enum name, whose value must be null.
  const char* object = R"({
    "method": "hmac", "header": "X-Sig", "algorithm": {"sha256": null}, "encoding": "base64",
    "prefix": "sha256=", "signed_content": "timestamp.body", "timestamp_header": "X-Time",
    "tolerance_seconds": 4294967295, "query": "sig", "field": "token",
    "allowed_ips": ["10.0.0.1", "::1"], "on_failure": "quarantine"})";
  // The same values by position, in the order the keys are described. Here on_failure takes the
  // object form and the algorithm the plain one, so both spellings are read in both layouts.
  const char* array = R"(["hmac", "X-Sig", "sha256", "base64", "sha256=", "timestamp.body",
    "X-Time", 4294967295, "sig", "token", ["10.0.0.1", "::1"], {"quarantine": null}])";
  for (const char* text : {object, array}) {
    auto v = decode_json<Verification>(text);
    EXPECT_EQ(v.method, VerificationMethod::hmac);
    EXPECT_EQ(v.algorithm, SignatureAlgorithm::sha256);
    EXPECT_EQ(v.encoding, SignatureEncoding::base64);
    EXPECT_EQ(v.tolerance_seconds, 4294967295u);
    EXPECT_EQ(v.allowed_ips, (std::vector<std::string>{"10.0.0.1", "::1"}));
    EXPECT_EQ(v.on_failure, OnFailure::quarantine);
    // Whichever layout was read, writing gives one form: an object with plain enum names and keys
    // in described order.
    EXPECT_EQ(encode_json(v),
              R"({"method":"hmac","header":"X-Sig","algorithm":"sha256","encoding":"base64",)"
              R"("prefix":"sha256=","signed_content":"timestamp.body","timestamp_header":"X-Time",)"
              R"("tolerance_seconds":4294967295,"query":"sig","field":"token",)"
              R"("allowed_ips":["10.0.0.1","::1"],"on_failure":"quarantine"})");
  }
}

TEST(Verification, NullIsNoneAndAnEmptyListIsKept) {
  // An explicit null reads as none and so vanishes on writing, while a tolerance of 0 stays.
  auto v = decode_json<Verification>(
      R"({"method":"api_key","allowed_ips":null,"tolerance_seconds":0,"header":null})");
  EXPECT_EQ(v.allowed_ips, std::nullopt);
  EXPECT_EQ(encode_json(v), R"({"method":"api_key","tolerance_seconds":0})");

  v = decode_json<Verification>(R"({"method":"shared_secret","allowed_ips":[]})");
  // Must be an ASSERT: the next line dereferences the optional, which is undefined if it holds
  // nothing.
  ASSERT_TRUE(v.allowed_ips);
  EXPECT_TRUE(v.allowed_ips->empty());
  EXPECT_EQ(encode_json(v), R"({"method":"shared_secret","allowed_ips":[]})");
}

TEST(Verification, EveryMethodNameReadsAndWritesBack) {
  for (const char* name : {"none", "hmac", "stripe", "github", "basic", "api_key", "shared_secret"}) {
    // With `method` as the sole key and no spaces, the text is already in the written form, so
    // input and output can be compared directly. It also shows that `hmac` is read without a
    // header or algorithm.
    std::string text = std::string(R"({"method":")") + name + R"("})";
    EXPECT_EQ(encode_json(decode_json<Verification>(text)), text);
  }
}

// Carries no state; it exists so that each row of the table below runs as a test of its own.
class VerificationFailure : public ::testing::TestWithParam<Case> {};
TEST_P(VerificationFailure, Message) {
  EXPECT_EQ(read_error<Verification>(GetParam().text), GetParam().message);
}
// Names are matched with case, so `Header` and `HMAC` are refused like any unknown word. A wrong
// string is reported where it ends, but an enum value that is neither string nor object where it
// starts: in {"method":null} the n is character 11. An enum object must hold exactly one name. The
// tolerance limit is tried from both sides, -1 and 4294967296, one past the largest u32.
INSTANTIATE_TEST_SUITE_P(Table, VerificationFailure, ::testing::Values(
    Case{R"({})",
         "missing field `method` at line 1 column 2"},
    Case{R"({"header":"X-Sig"})",
         "missing field `method` at line 1 column 18"},
    Case{R"({"method":null})",
         "expected value at line 1 column 11"},
    Case{R"({"method":"hmac","secret":"x"})",
         "unknown field `secret`, expected one of `method`, `header`, `algorithm`, `encoding`, `prefix`, `signed_content`, `timestamp_header`, `tolerance_seconds`, `query`, `field`, `allowed_ips`, `on_failure` at line 1 column 25"},
    Case{R"({"method":"hmac","Header":"x"})",
         "unknown field `Header`, expected one of `method`, `header`, `algorithm`, `encoding`, `prefix`, `signed_content`, `timestamp_header`, `tolerance_seconds`, `query`, `field`, `allowed_ips`, `on_failure` at line 1 column 25"},
    Case{R"({"method":"hmac","method":"none"})",
         "duplicate field `method` at line 1 column 25"},
    Case{R"({"method":"none","query":null,"query":"q"})",
         "duplicate field `query` at line 1 column 37"},
    Case{R"({"method":"HMAC"})",
         "unknown variant `HMAC`, expected one of `none`, `hmac`, `stripe`, `github`, `basic`, `api_key`, `shared_secret` at line 1 column 16"},
    Case{R"({"method":"hmac","algorithm":"md5"})",
         "unknown variant `md5`, expected one of `sha1`, `sha256`, `sha512` at line 1 column 34"},
    Case{R"({"method":"hmac","encoding":"HEX"})",
         "unknown variant `HEX`, expected `hex` or `base64` at line 1 column 33"},
    Case{R"({"method":"hmac","on_failure":"drop"})",
         "unknown variant `drop`, expected `reject` or `quarantine` at line 1 column 36"},
    Case{R"({"method":"hmac","algorithm":{"sha256":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 40"},
    Case{R"({"method":"hmac","algorithm":{}})",
         "expected value at line 1 column 31"},
    Case{R"({"method":"hmac","algorithm":{"sha1":null,"sha256":null}})",
         "expected value at line 1 column 41"},
    Case{R"({"method":"hmac","algorithm":1})",
         "expected value at line 1 column 30"},
    Case{R"({"method":"hmac","tolerance_seconds":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 39"},
    Case{R"({"method":"hmac","tolerance_seconds":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 40"},
    Case{R"({"method":"hmac","tolerance_seconds":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 47"},
    Case{R"({"method":"hmac","allowed_ips":"10.0.0.1"})",
         "invalid type: string \"10.0.0.1\", expected a sequence at line 1 column 41"},
    Case{R"(["hmac"])",
         "invalid length 1, expected struct Verification with 12 elements at line 1 column 8"},
    Case{R"(true)",
         "invalid type: boolean `true`, expected struct Verification at line 1 column 4"}
));

}  // namespace
}  // namespace morvanta::records
