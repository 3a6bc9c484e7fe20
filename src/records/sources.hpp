// Sources: the service's ingest endpoints as read, their JSON output (every
// key, in declaration order) and the body that creates one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "records/verification.hpp"

namespace morvanta::records {

enum class HttpMethod : std::uint8_t { GET, POST, PUT, PATCH, DELETE };
enum class Handshake : std::uint8_t { none, slack, meta, microsoft_graph, dropbox };

// The fixed answer a source gives to a sender. Every none is written as null.
struct SourceResponse {
  std::optional<std::uint16_t> status{};
  std::optional<std::string> body{};
  std::optional<std::string> content_type{};
};

// The variants of Deduplication, named by the "preset" key that stands beside
// their fields.
namespace deduplication {
inline constexpr std::uint32_t default_window = 259200;  // three days
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Stripe {
  std::uint32_t window_seconds = default_window;
  friend bool operator==(const Stripe&, const Stripe&) = default;
};
struct Github {
  std::uint32_t window_seconds = default_window;
  friend bool operator==(const Github&, const Github&) = default;
};
}  // namespace deduplication

// How the service recognises repeated deliveries at a source.
using Deduplication =
    std::variant<deduplication::None, deduplication::Stripe, deduplication::Github>;

struct Source {
  std::string id{};
  std::string name{};
  std::string url{};
  std::vector<HttpMethod> methods{};
  SourceResponse response{};
  Verification verification{};
  Deduplication deduplication{};
  Handshake handshake = Handshake::none;
  std::vector<std::string> search_fields{};  // absent reads as empty; null is refused
  json::Timestamp created_at{};
  json::Timestamp updated_at{};
};

// The body of POST .../sources. A none is null, except `search_fields`, which
// is left out.
struct NewSource {
  std::string name{};
  std::optional<std::vector<HttpMethod>> methods{};
  std::optional<SourceResponse> response{};
  std::optional<Verification> verification{};
  std::optional<Deduplication> deduplication{};
  std::optional<Handshake> handshake{};
  std::optional<std::vector<std::string>> search_fields{};
};

constexpr auto describe(json::of<HttpMethod>) {
  return json::enumeration<HttpMethod>("GET", "POST", "PUT", "PATCH", "DELETE");
}
constexpr auto describe(json::of<Handshake>) {
  return json::enumeration<Handshake>("none", "slack", "meta", "microsoft_graph", "dropbox");
}

constexpr auto describe(json::of<SourceResponse>) {
  using R = SourceResponse;
  using json::key;
  return json::record<R>("SourceResponse",
      key("status", &R::status),
      key("body", &R::body),
      key("content_type", &R::content_type));
}

namespace deduplication {
// Only the variants that carry keys refuse keys they do not declare; None
// passes over whatever stands beside its tag.
constexpr auto describe(json::of<None>) { return json::record<None>("None"); }
constexpr auto describe(json::of<Stripe>) {
  return json::record<Stripe>("Stripe", json::refuse_unknown,
      json::key("window_seconds", &Stripe::window_seconds, json::defaulted));
}
constexpr auto describe(json::of<Github>) {
  return json::record<Github>("Github", json::refuse_unknown,
      json::key("window_seconds", &Github::window_seconds, json::defaulted));
}
// Beside the variants, where lookup by argument finds it.
constexpr auto describe(json::of<Deduplication>) {
  return json::tagged<Deduplication>("Deduplication", "preset", "none", "stripe", "github");
}
}  // namespace deduplication

constexpr auto describe(json::of<Source>) {
  using R = Source;
  using json::key;
  return json::record<R>("Source",
      key("id", &R::id),
      key("name", &R::name),
      key("url", &R::url),
      key("methods", &R::methods),
      key("response", &R::response),
      key("verification", &R::verification),
      key("deduplication", &R::deduplication),
      key("handshake", &R::handshake),
      key("search_fields", &R::search_fields, json::defaulted),
      key("created_at", &R::created_at),
      key("updated_at", &R::updated_at));
}

constexpr auto describe(json::of<NewSource>) {
  using R = NewSource;
  using json::key;
  return json::record<R>("NewSource",
      key("name", &R::name),
      key("methods", &R::methods),
      key("response", &R::response),
      key("verification", &R::verification),
      key("deduplication", &R::deduplication),
      key("handshake", &R::handshake),
      key("search_fields", &R::search_fields, json::omit_none));
}

}  // namespace morvanta::records
