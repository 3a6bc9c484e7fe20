// Test events: a request the service is asked to take in at a source as if a
// provider had sent it (trigger, edit-and-resend), and its answer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "records/events.hpp"

namespace morvanta::records {

// The body of POST .../test-events and .../resend. A none is written as null;
// an empty header list is written as [].
struct NewTestEvent {
  std::string body{};
  std::optional<std::string> method{};
  std::optional<std::vector<std::pair<std::string, std::string>>> headers{};  // [name, value]
  std::optional<bool> sign{};
};

struct TestVerification {
  VerificationStatus status = VerificationStatus::verified;
  std::optional<std::string> reason{};
};

struct TestEvent {
  std::string event_id{};
  json::Timestamp received_at{};
  TestVerification verification{};
  bool quarantined = false;                  // kept back and not delivered
  std::optional<std::string> resent_from{};  // may be left off the array form
};

constexpr auto describe(json::of<NewTestEvent>) {
  using R = NewTestEvent;
  using json::key;
  return json::record<R>("NewTestEvent",
      key("body", &R::body),
      key("method", &R::method),
      key("headers", &R::headers),
      key("sign", &R::sign));
}

constexpr auto describe(json::of<TestVerification>) {
  using R = TestVerification;
  return json::record<R>("TestVerification",
      json::key("status", &R::status),
      json::key("reason", &R::reason));
}

constexpr auto describe(json::of<TestEvent>) {
  using R = TestEvent;
  using json::key;
  return json::record<R>("TestEvent",
      key("event_id", &R::event_id),
      key("received_at", &R::received_at),
      key("verification", &R::verification),
      key("quarantined", &R::quarantined),
      key("resent_from", &R::resent_from, json::defaulted));
}

}  // namespace morvanta::records
