// What the live view copies out of a stored event to send it again: the
// request for a local target, and the body, method and headers for a resend
// through the service. Transport and proxy headers go to neither; headers
// that carry credentials or signatures do not go back to the service.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/events.hpp"
#include "records/relay.hpp"

namespace morvanta::live {

using HeaderPair = std::pair<std::string, std::string>;

// Host, Connection, Content-Length, Transfer-Encoding, CDN-Loop, X-Real-IP,
// True-Client-IP, and every name beginning with "x-forwarded-" or "cf-";
// ASCII letters compared without case.
bool is_infrastructure_header(std::string_view name) noexcept;

// Neither an infrastructure header nor one that carries a secret: Cookie,
// Api-Key, X-Api-Key, Authorization, Proxy-Authorization, or a name holding
// "signature", "token" or "secret" (ASCII letters compared without case).
bool is_resendable_header(std::string_view name) noexcept;

// The headers that are not infrastructure headers, in order.
std::vector<HeaderPair> forward_headers(const std::vector<records::Header>& headers);

// The headers that are resendable, in order.
std::vector<HeaderPair> resend_headers(const std::vector<records::Header>& headers);

// The event's request for a local target: its ID and method, the path "/",
// the query after the first "?" of its target (empty without one), the
// forwarded headers and the body as received (base64).
records::Relayed draft_request(const records::Event& event);

struct ResendDraft {
  records::Relayed request;
  std::string body_text;  // the body's text; empty when it has none
  std::string method;
  std::vector<HeaderPair> headers;  // resend_headers
};

ResendDraft resend_draft(const records::Event& event);

}  // namespace morvanta::live
