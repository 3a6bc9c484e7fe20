// Connections: the service's links from a source to a destination, and the
// bodies that create and change them.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/value.hpp"

namespace morvanta::records {

struct Connection {
  std::string id{};
  std::string source_id{};
  std::string destination_id{};
  bool paused = false;
  std::optional<json::Value> filter{};  // absent or null: every event passes
  std::optional<json::Value> transformation{};
  json::Timestamp created_at{};
  json::Timestamp updated_at{};
};

// The body of POST .../connections; a none is written as null.
struct NewConnection {
  std::string source_id{};
  std::string destination_id{};
  std::optional<json::Value> filter{};
  std::optional<json::Value> transformation{};
};

// The body of PATCH .../connections/{id}: `paused` always (null when none);
// `filter` and `transformation` left out when unchanged, null when cleared.
struct ConnectionUpdate {
  std::optional<bool> paused{};
  json::Patch<json::Value> filter{};
  json::Patch<json::Value> transformation{};
};

constexpr auto describe(json::of<Connection>) {
  using R = Connection;
  using json::key;
  return json::record<R>("Connection",
      key("id", &R::id),
      key("source_id", &R::source_id),
      key("destination_id", &R::destination_id),
      key("paused", &R::paused),
      key("filter", &R::filter),
      key("transformation", &R::transformation),
      key("created_at", &R::created_at),
      key("updated_at", &R::updated_at));
}

constexpr auto describe(json::of<NewConnection>) {
  using R = NewConnection;
  using json::key;
  return json::record<R>("NewConnection",
      key("source_id", &R::source_id),
      key("destination_id", &R::destination_id),
      key("filter", &R::filter),
      key("transformation", &R::transformation));
}

constexpr auto describe(json::of<ConnectionUpdate>) {
  using R = ConnectionUpdate;
  using json::key;
  return json::record<R>("ConnectionUpdate",
      key("paused", &R::paused),
      key("filter", &R::filter),
      key("transformation", &R::transformation));
}

}  // namespace morvanta::records
