// Stored events: the short form, a page of the event list, and the full event
// with its request headers, body, search values and deliveries. Written with
// every key, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "records/deliveries.hpp"

namespace morvanta::records {

enum class EventStatus : std::uint8_t { received, pending, delivered, failed };
enum class VerificationStatus : std::uint8_t { verified, not_configured, failed };

struct EventSummary {
  std::string id{};
  std::string source_id{};
  json::Timestamp received_at{};
  EventStatus status = EventStatus::received;
  std::optional<std::string> event_type{};
  VerificationStatus verification = VerificationStatus::verified;
  std::optional<std::string> verification_reason{};
  bool quarantined = false;
  std::string method{};
  std::string target{};  // the request target, shown after the method
  std::optional<std::string> content_type{};
  std::int32_t size = 0;  // of the request body, in bytes
  std::int64_t delivery_count = 0;
  std::int64_t delivered_count = 0;
  std::int64_t failed_attempt_count = 0;
  std::optional<std::string> last_error_kind{};
  std::optional<std::int32_t> last_error_status{};
};

struct EventPage {
  std::vector<EventSummary> data{};
  std::optional<std::string> next_cursor{};
};

struct Header {
  std::string name{};
  std::string value{};
};

struct Body {
  std::optional<std::string> text{};
  std::string base64{};
};

struct SearchField {
  std::string name{};
  std::string value{};
};

// One event in full: its summary's keys stand at the top level of the JSON
// object beside its own, and there is no array form. Its own keys are read as
// they come and fail first; the summary is read from the rest at the closing
// brace.
struct Event {
  EventSummary summary{};
  std::vector<Header> headers{};
  Body body{};
  std::optional<std::string> sender_ip{};
  std::optional<std::string> request_id{};
  std::optional<std::string> parent_request_id{};
  std::optional<std::string> resent_from{};
  std::vector<SearchField> search_fields{};  // absent reads as empty; null is refused
  std::vector<Delivery> deliveries{};
};

constexpr auto describe(json::of<EventStatus>) {
  return json::enumeration<EventStatus>("received", "pending", "delivered", "failed");
}
constexpr auto describe(json::of<VerificationStatus>) {
  return json::enumeration<VerificationStatus>("verified", "not_configured", "failed");
}

// The JSON names, which tables, colours, the detail printout and the live view
// show.
constexpr std::string_view event_status_to_value(EventStatus status) {
  return json::enum_name(status);
}
constexpr std::string_view verification_status_to_value(VerificationStatus status) {
  return json::enum_name(status);
}

constexpr auto describe(json::of<EventSummary>) {
  using R = EventSummary;
  using json::key;
  return json::record<R>("EventSummary",
      key("id", &R::id),
      key("source_id", &R::source_id),
      key("received_at", &R::received_at),
      key("status", &R::status),
      key("event_type", &R::event_type),
      key("verification", &R::verification),
      key("verification_reason", &R::verification_reason),
      key("quarantined", &R::quarantined),
      key("method", &R::method),
      key("target", &R::target),
      key("content_type", &R::content_type),
      key("size", &R::size),
      key("delivery_count", &R::delivery_count),
      key("delivered_count", &R::delivered_count),
      key("failed_attempt_count", &R::failed_attempt_count),
      key("last_error_kind", &R::last_error_kind),
      key("last_error_status", &R::last_error_status));
}

constexpr auto describe(json::of<EventPage>) {
  using R = EventPage;
  using json::key;
  return json::record<R>("EventPage",
      key("data", &R::data),
      key("next_cursor", &R::next_cursor));
}

constexpr auto describe(json::of<Header>) {
  using R = Header;
  return json::record<R>("Header", json::key("name", &R::name), json::key("value", &R::value));
}

constexpr auto describe(json::of<Body>) {
  using R = Body;
  return json::record<R>("Body", json::key("text", &R::text), json::key("base64", &R::base64));
}

constexpr auto describe(json::of<SearchField>) {
  using R = SearchField;
  return json::record<R>("SearchField", json::key("name", &R::name),
                         json::key("value", &R::value));
}

constexpr auto describe(json::of<Event>) {
  using R = Event;
  using json::key;
  return json::record<R>("Event",
      json::flatten(&R::summary),
      key("headers", &R::headers),
      key("body", &R::body),
      key("sender_ip", &R::sender_ip),
      key("request_id", &R::request_id),
      key("parent_request_id", &R::parent_request_id),
      key("resent_from", &R::resent_from),
      key("search_fields", &R::search_fields, json::defaulted),
      key("deliveries", &R::deliveries));
}

}  // namespace morvanta::records
