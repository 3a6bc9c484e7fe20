/*
 * Sorts a stored event's headers by name and copies the event into a draft for sending it again.
 * Two filters run over the same headers: forward_headers drops the infrastructure names, and
 * resend_headers drops the secret ones as well. draft_request uses the first, and resend_draft
 * adds the second list beside that request.
 */
#include "live/resend_draft.hpp"

#include <array>

#include "platform/ascii.hpp"

namespace morvanta::live {
namespace {

constexpr std::array<std::string_view, 7> infrastructure_names{
    "host", "cdn-loop", "x-real-ip", "connection", "content-length", "true-client-ip",
    "transfer-encoding"};

// Matched as whole names, so "Set-Cookie" is not caught by "cookie".
constexpr std::array<std::string_view, 5> secret_names{
    "cookie", "api-key", "x-api-key", "authorization", "proxy-authorization"};

bool contains_ignoring_ascii_case(std::string_view text, std::string_view part) noexcept {
  // The sum on the left avoids an unsigned subtraction that would wrap when the text is shorter
  // than the part; such a text skips the loop. In "X-Slack-TOKEN", "token" is found at i = 8.
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (equals_ignoring_ascii_case(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// Keeps order and repeated names: two X-Tag headers stay two pairs.
template <class Keep>
std::vector<HeaderPair> keep_headers(const std::vector<records::Header>& headers, Keep keep) {
  std::vector<HeaderPair> out;
  for (const records::Header& h : headers) {
    if (keep(h.name)) out.emplace_back(h.name, h.value);
  }
  return out;
}

}  // namespace

bool is_infrastructure_header(std::string_view name) noexcept {
  for (std::string_view n : infrastructure_names) {
    if (equals_ignoring_ascii_case(name, n)) return true;
  }
  // The prefixes include the dash, so plain "X-Forwarded" and "cf" are not infrastructure headers.
  return starts_with_ignoring_ascii_case(name, "x-forwarded-") ||
         starts_with_ignoring_ascii_case(name, "cf-");
}

bool is_resendable_header(std::string_view name) noexcept {
  // Tested first, so what is resendable is always a subset of what is forwarded.
  if (is_infrastructure_header(name)) return false;
  for (std::string_view n : secret_names) {
    if (equals_ignoring_ascii_case(name, n)) return false;
  }
  return !contains_ignoring_ascii_case(name, "signature") &&
         !contains_ignoring_ascii_case(name, "token") && !contains_ignoring_ascii_case(name, "secret");
}

std::vector<HeaderPair> forward_headers(const std::vector<records::Header>& headers) {
  return keep_headers(headers, [](std::string_view n) { return !is_infrastructure_header(n); });
}

std::vector<HeaderPair> resend_headers(const std::vector<records::Header>& headers) {
  return keep_headers(headers, [](std::string_view n) { return is_resendable_header(n); });
}

records::Relayed draft_request(const records::Event& event) {
  records::Relayed request;
  request.id = event.summary.id;
  request.method = event.summary.method;
  request.path = "/";
  const std::string& target = event.summary.target;
  const std::size_t question = target.find('?');
  // For a target ending in "?", question + 1 equals the length, which substr accepts and answers
  // with an empty string.
  if (question != std::string::npos) request.query = target.substr(question + 1);
  request.headers = forward_headers(event.headers);
  request.body = event.body.base64;
  return request;
}

ResendDraft resend_draft(const records::Event& event) {
  // The request keeps headers such as Authorization for the local target; only the separate list
  // leaves them out.
  return ResendDraft{draft_request(event), event.body.text.value_or(""), event.summary.method,
                     resend_headers(event.headers)};
}

}  // namespace morvanta::live
