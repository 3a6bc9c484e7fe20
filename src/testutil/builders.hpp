// For tests: small builders of records, delivery reports and relay timings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/url.hpp"
#include "json/timestamp.hpp"
#include "listen/delivery.hpp"
#include "listen/forward.hpp"
#include "listen/relay_session.hpp"
#include "records/events.hpp"
#include "records/sources.hpp"

namespace morvanta::test {

// Builds filled-in records, delivery reports and timings so that a test spells out only the values
// it cares about. Text arguments are taken by value and moved into the result, and nothing is
// shared between calls. Outcomes from answered and failed are meant to be gathered in a vector and
// handed to report, just as summaries are handed to page. Times are fixed, never read from the
// clock, so expected output can be written as literals.
inline records::Source source(std::string id, std::string name, std::string url = "") {
  records::Source s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.url = std::move(url);
  return s;
}

// An event received at 2024-01-31T23:30:00Z.
inline records::EventSummary event_summary(std::string id, std::string source_id,
                                           std::optional<std::string> type,
                                           records::EventStatus status, std::int64_t delivered,
                                           std::int64_t deliveries) {
  // The two counts are stored as given, with no check that delivered is at most deliveries.
  records::EventSummary e;
  e.id = std::move(id);
  e.source_id = std::move(source_id);
  e.received_at = json::Timestamp::parse("2024-01-31T23:30:00Z");
  e.event_type = std::move(type);
  e.status = status;
  e.delivered_count = delivered;
  e.delivery_count = deliveries;
  return e;
}

// A target that replied. The url comes last, so a test that names one must give the milliseconds
// too.
inline listen::TargetOutcome answered(std::uint16_t status, int ms = 12,
                                      const char* url = "http://localhost:3000/") {
  return {Url::parse(url), listen::AnsweredOutcome{status, std::chrono::milliseconds(ms)}};
}

// A target that gave no answer: the text sits where answered puts its status and duration.
inline listen::TargetOutcome failed(std::string text, const char* url = "http://localhost:3000/") {
  return {Url::parse(url), std::move(text)};
}

// The id has no default because it may be none, and a test has to choose. With no outcomes given,
// the report describes an event that reached no target.
inline listen::DeliveryReport report(std::optional<std::string> id,
                                     std::vector<listen::TargetOutcome> outcomes = {},
                                     std::uint32_t attempt = 1,
                                     std::optional<std::string> source = "src_1",
                                     std::optional<std::string> type = "order.paid") {
  listen::DeliveryReport r;
  r.outcomes = std::move(outcomes);
  r.event_id = std::move(id);
  r.source_id = std::move(source);
  r.event_type = std::move(type);
  r.attempt = attempt;
  return r;
}

// A shorter relative of event_summary that leaves both counts at the record's defaults.
inline records::EventSummary summary(
    std::string id, std::string source = "src_1", std::optional<std::string> type = "order.paid",
    records::EventStatus status = records::EventStatus::delivered) {
  records::EventSummary s;
  s.id = std::move(id);
  s.source_id = std::move(source);
  s.event_type = std::move(type);
  s.status = status;
  // 1700000000 is 2023-11-14T22:13:20Z, a different moment from the one event_summary uses.
  s.received_at = json::Timestamp::from_unix(1700000000);
  return s;
}

// Without `next` this is the last page; a test of paging passes a cursor to announce another.
inline records::EventPage page(std::vector<records::EventSummary> data,
                               std::optional<std::string> next = std::nullopt) {
  return records::EventPage{std::move(data), std::move(next)};
}

// Relay timings with every clock short: a reconnect backs off from 1 ms to
// 30 ms.
inline listen::RelayTimings fast_relay_timings() {
  using namespace std::chrono_literals;
  // Starts from the defaults, so a timing not set below keeps its usual value.
  listen::RelayTimings t;
  t.connect = 2s;
  t.join = 300ms;
  t.heartbeat = 10s;
  t.silence = 10s;
  t.first_backoff = 1ms;
  t.max_backoff = 30ms;
  t.forward = 5s;
  return t;
}

}  // namespace morvanta::test
