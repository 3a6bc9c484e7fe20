// Temporary URLs: asking for one and viewing a saved one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "records/events.hpp"

namespace morvanta::records {

struct NewInstant {
  std::string token{};  // the URL's credential; kept to resume it later
  std::string url{};
  std::string view_url{};
  json::Timestamp expires_at{};
  std::optional<std::string> destination_id{};
};

// The state of a saved temporary URL. `events` and `events_left` go unused
// but are read in full: an answer where they are missing or malformed fails.
struct InstantView {
  std::string url{};
  std::string view_url{};
  json::Timestamp expires_at{};
  std::optional<std::string> destination_id{};
  std::vector<Event> events{};
  std::int64_t events_left = 0;
};

// The body of POST /api/instant; `turnstile_token` is left out when none.
struct InstantRequest {
  std::optional<std::string> turnstile_token{};
  bool cli = true;
};

// The body of POST /api/instant/view.
struct InstantViewRequest {
  std::string token{};
};

constexpr auto describe(json::of<NewInstant>) {
  using R = NewInstant;
  using json::key;
  return json::record<R>("NewInstant",
      key("token", &R::token),
      key("url", &R::url),
      key("view_url", &R::view_url),
      key("expires_at", &R::expires_at),
      key("destination_id", &R::destination_id));
}

constexpr auto describe(json::of<InstantView>) {
  using R = InstantView;
  using json::key;
  return json::record<R>("InstantView",
      key("url", &R::url),
      key("view_url", &R::view_url),
      key("expires_at", &R::expires_at),
      key("destination_id", &R::destination_id),
      key("events", &R::events),
      key("events_left", &R::events_left));
}

constexpr auto describe(json::of<InstantRequest>) {
  using R = InstantRequest;
  return json::record<R>("InstantRequest",
      json::key("turnstile_token", &R::turnstile_token, json::omit_none),
      json::key("cli", &R::cli));
}

constexpr auto describe(json::of<InstantViewRequest>) {
  return json::record<InstantViewRequest>("InstantViewRequest",
      json::key("token", &InstantViewRequest::token));
}

}  // namespace morvanta::records
