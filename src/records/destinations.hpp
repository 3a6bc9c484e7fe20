// Destinations: where the service delivers a source's events, the body that
// creates one, and the answer to that creation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"

namespace morvanta::records {

enum class DestinationType : std::uint8_t { http, cli };
enum class CredentialType : std::uint8_t { bearer, basic, header };

// One header rule of a destination's settings. Refuses keys it does not
// declare; every none is left out when written.
struct HeaderRule {
  std::optional<std::string> set{};
  std::optional<std::string> add{};
  std::optional<std::string> remove{};
  std::optional<std::string> value{};
};

// Delivery settings. Refuses keys it does not declare; every none is left out
// when written, and an empty list is kept apart from none.
struct DestinationSettings {
  std::optional<std::uint32_t> max_attempts{};
  std::optional<std::uint32_t> max_age_seconds{};
  std::optional<std::uint32_t> timeout_ms{};
  std::optional<std::vector<std::uint16_t>> retry_statuses{};
  std::optional<std::uint32_t> max_in_flight{};
  std::optional<std::uint32_t> max_per_second{};
  std::optional<std::vector<HeaderRule>> headers{};
  std::optional<bool> hold_offline{};
  std::optional<std::uint32_t> hold_max_events{};
  std::optional<std::uint32_t> hold_max_age_seconds{};
};

// What the service tells of a destination's credential; never the secret.
struct DestinationCredential {
  CredentialType type = CredentialType::bearer;
  std::optional<std::string> username{};
  std::optional<std::string> header{};
  json::Timestamp updated_at{};
};

struct Destination {
  std::string id{};
  std::string name{};
  DestinationType type = DestinationType::http;
  std::optional<std::string> url{};
  std::optional<std::string> owner_id{};
  std::optional<std::string> owner_name{};
  bool paused = false;
  DestinationSettings settings{};
  std::optional<DestinationCredential> credential{};
  json::Timestamp created_at{};
  json::Timestamp updated_at{};
};

// The body of POST .../destinations. `type` is free text; a none is null.
struct NewDestination {
  std::string name{};
  std::optional<std::string> type{};
  std::optional<std::string> url{};
  std::optional<DestinationSettings> settings{};
};

// Where the answer to creating a destination carries the new destination's
// signing secret. Nothing here needs the secret, so the reader checks that the
// member is a string or null and drops its text on the spot: it is never kept,
// shown, logged or sent. There is no writer for it.
struct DroppedSecret {};

// The answer to creating a destination: the destination's keys at the top
// level of one object beside `signing_secret`. Object only; a failure of the
// destination part names the closing brace, after every syntax error and any
// trouble with the secret.
struct CreatedDestination {
  Destination destination{};
  DroppedSecret signing_secret{};
};

constexpr auto describe(json::of<DestinationType>) {
  return json::enumeration<DestinationType>("http", "cli");
}
constexpr auto describe(json::of<CredentialType>) {
  return json::enumeration<CredentialType>("bearer", "basic", "header");
}

constexpr auto describe(json::of<HeaderRule>) {
  using R = HeaderRule;
  using json::key;
  constexpr auto omit = json::omit_none;
  return json::record<R>("HeaderRule", json::refuse_unknown,
      key("set", &R::set, omit),
      key("add", &R::add, omit),
      key("remove", &R::remove, omit),
      key("value", &R::value, omit));
}

constexpr auto describe(json::of<DestinationSettings>) {
  using R = DestinationSettings;
  using json::key;
  constexpr auto omit = json::omit_none;
  return json::record<R>("DestinationSettings", json::refuse_unknown,
      key("max_attempts", &R::max_attempts, omit),
      key("max_age_seconds", &R::max_age_seconds, omit),
      key("timeout_ms", &R::timeout_ms, omit),
      key("retry_statuses", &R::retry_statuses, omit),
      key("max_in_flight", &R::max_in_flight, omit),
      key("max_per_second", &R::max_per_second, omit),
      key("headers", &R::headers, omit),
      key("hold_offline", &R::hold_offline, omit),
      key("hold_max_events", &R::hold_max_events, omit),
      key("hold_max_age_seconds", &R::hold_max_age_seconds, omit));
}

constexpr auto describe(json::of<DestinationCredential>) {
  using R = DestinationCredential;
  using json::key;
  return json::record<R>("DestinationCredential",
      key("type", &R::type),
      key("username", &R::username),
      key("header", &R::header),
      key("updated_at", &R::updated_at));
}

constexpr auto describe(json::of<Destination>) {
  using R = Destination;
  using json::key;
  return json::record<R>("Destination",
      key("id", &R::id),
      key("name", &R::name),
      key("type", &R::type),
      key("url", &R::url),
      key("owner_id", &R::owner_id),
      key("owner_name", &R::owner_name),
      key("paused", &R::paused),
      key("settings", &R::settings),
      key("credential", &R::credential),
      key("created_at", &R::created_at),
      key("updated_at", &R::updated_at));
}

constexpr auto describe(json::of<NewDestination>) {
  using R = NewDestination;
  using json::key;
  return json::record<R>("NewDestination",
      key("name", &R::name),
      key("type", &R::type),
      key("url", &R::url),
      key("settings", &R::settings));
}

constexpr auto describe(json::of<CreatedDestination>) {
  using R = CreatedDestination;
  return json::record<R>("CreatedDestination",
      json::flatten(&R::destination),
      json::key("signing_secret", &R::signing_secret, json::defaulted));
}

}  // namespace morvanta::records

namespace morvanta::json {

template <>
struct Codec<records::DroppedSecret> {
  static void read(Reader& r, records::DroppedSecret& out);
  static void read(const Held& h, records::DroppedSecret& out, const HeldContext& c);
};

}  // namespace morvanta::json
