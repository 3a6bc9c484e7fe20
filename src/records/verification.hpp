// A source's signature and address checks. Refuses keys it does not declare;
// written with every absent setting left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace morvanta::records {

// Holds the settings that say how a source's requests are checked, and maps them to and from JSON.
// Each enum has a describe overload listing its JSON names in enumerator order, and the one for
// Verification ties these together with the plain settings. Nothing here checks that the settings
// suit the chosen method.
enum class VerificationMethod : std::uint8_t {
  none, hmac, stripe, github, basic, api_key, shared_secret
};
enum class SignatureAlgorithm : std::uint8_t { sha1, sha256, sha512 };
enum class SignatureEncoding : std::uint8_t { hex, base64 };
enum class OnFailure : std::uint8_t { reject, quarantine };

struct Verification {
  VerificationMethod method = VerificationMethod::none;
  std::optional<std::string> header{};
  std::optional<SignatureAlgorithm> algorithm{};
  std::optional<SignatureEncoding> encoding{};
  std::optional<std::string> prefix{};
  std::optional<std::string> signed_content{};
  std::optional<std::string> timestamp_header{};
  // Zero is a value of its own and is written out; only none is left out.
  std::optional<std::uint32_t> tolerance_seconds{};
  std::optional<std::string> query{};
  std::optional<std::string> field{};
  std::optional<std::vector<std::string>> allowed_ips{};  // an empty list is not none
  std::optional<OnFailure> on_failure{};
};

// Names pair with enumerators by position, so a new enumerator needs its name at the same place in
// this list.
constexpr auto describe(json::of<VerificationMethod>) {
  return json::enumeration<VerificationMethod>(
      "none", "hmac", "stripe", "github", "basic", "api_key", "shared_secret");
}
constexpr auto describe(json::of<SignatureAlgorithm>) {
  return json::enumeration<SignatureAlgorithm>("sha1", "sha256", "sha512");
}
constexpr auto describe(json::of<SignatureEncoding>) {
  return json::enumeration<SignatureEncoding>("hex", "base64");
}
constexpr auto describe(json::of<OnFailure>) {
  return json::enumeration<OnFailure>("reject", "quarantine");
}

// The order of keys is the order of writing and also the meaning of each place in the array form,
// so moving one changes both.
constexpr auto describe(json::of<Verification>) {
  using R = Verification;
  using json::key;
  // Given to every key but `method`, which is therefore written even when it is `none` and must be
  // present when read.
  constexpr auto omit = json::omit_none;
  return json::record<R>("Verification", json::refuse_unknown,
      key("method", &R::method),
      key("header", &R::header, omit),
      key("algorithm", &R::algorithm, omit),
      key("encoding", &R::encoding, omit),
      key("prefix", &R::prefix, omit),
      key("signed_content", &R::signed_content, omit),
      key("timestamp_header", &R::timestamp_header, omit),
      key("tolerance_seconds", &R::tolerance_seconds, omit),
      key("query", &R::query, omit),
      key("field", &R::field, omit),
      key("allowed_ips", &R::allowed_ips, omit),
      key("on_failure", &R::on_failure, omit));
}

}  // namespace morvanta::records
