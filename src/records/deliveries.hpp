// An event's deliveries to destinations and the attempts made for each. Read
// with an event and written back with it, every key every time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"

namespace morvanta::records {

// `phase` may be missing or null when read. The other five members must be present as strings;
// their empty defaults do not stand in for a missing key.
struct AttemptError {
  std::string kind{};
  std::optional<std::string> phase{};
  std::string message{};
  std::string hint{};
  std::string fault{};
  std::string outcome{};
};

struct Attempt {
  std::int32_t number = 0;
  json::Timestamp started_at{};
  // Signed, with no lower bound beyond the type's, so a negative value is read and written back
  // unchanged.
  std::int32_t duration_ms = 0;
  std::optional<std::int32_t> status_code{};  // none when there was no answer
  std::optional<std::string> remote_ip{};
  std::optional<AttemptError> error{};
};

struct Delivery {
  std::string id{};
  std::string destination_id{};
  std::optional<std::string> connection_id{};
  std::optional<std::string> destination_name{};
  std::string status{};  // free text, never matched against a fixed list
  json::Timestamp created_at{};
  json::Timestamp updated_at{};
  // An empty list is a valid value, but a missing key or a null is refused.
  std::vector<Attempt> attempts{};
};

constexpr auto describe(json::of<AttemptError>) {
  using R = AttemptError;
  using json::key;
  // The order of these keys is also the element order of the array form and the key order of the
  // output, so moving one changes both.
  return json::record<R>("AttemptError",
      key("kind", &R::kind),
      key("phase", &R::phase),
      key("message", &R::message),
      key("hint", &R::hint),
      key("fault", &R::fault),
      key("outcome", &R::outcome));
}

constexpr auto describe(json::of<Attempt>) {
  using R = Attempt;
  using json::key;
  // The array form needs exactly six elements; a none has to be spelled as null there, though the
  // object form may leave its key out.
  return json::record<R>("Attempt",
      key("number", &R::number),
      key("started_at", &R::started_at),
      key("duration_ms", &R::duration_ms),
      key("status_code", &R::status_code),
      key("remote_ip", &R::remote_ip),
      key("error", &R::error));
}

constexpr auto describe(json::of<Delivery>) {
  using R = Delivery;
  using json::key;
  // In the array form the two optional members sit at positions three and four, so they need a
  // null to keep `status` fifth.
  return json::record<R>("Delivery",
      key("id", &R::id),
      key("destination_id", &R::destination_id),
      key("connection_id", &R::connection_id),
      key("destination_name", &R::destination_name),
      key("status", &R::status),
      key("created_at", &R::created_at),
      key("updated_at", &R::updated_at),
      key("attempts", &R::attempts));
}

}  // namespace morvanta::records
