// Replays: one event delivered again, and bulk replay jobs with the selection
// of events they take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/value.hpp"

namespace morvanta::records {

enum class DeliveryState : std::uint8_t { pending, delivered, dead };
enum class ReplayJobStatus : std::uint8_t { ready, running, paused, completed, cancelled };

// Which stored events a bulk replay takes. Written with every none left out;
// a present list is written even when empty.
struct Selection {
  json::Timestamp from{};
  json::Timestamp to{};
  std::optional<std::vector<std::string>> source_ids{};
  std::optional<std::vector<DeliveryState>> statuses{};
  std::optional<std::vector<std::string>> destination_ids{};
  std::optional<std::vector<std::string>> causes{};
  std::optional<bool> unresolved{};
  std::optional<std::vector<std::string>> event_types{};
  std::optional<json::Value> filter{};
};

// The body of POST .../events/{id}/replays; a none is written as null.
struct NewReplay {
  std::string destination_id{};
  std::optional<std::string> destination_environment_id{};
};

// The body of POST .../replay-jobs. Nones at this level are written as null.
struct NewReplayJob {
  Selection selection{};
  std::optional<std::string> destination_id{};
  std::optional<std::string> destination_environment_id{};
  std::optional<std::int64_t> rate_per_second{};
};

struct Replay {
  std::string id{};
  std::int64_t number = 0;
  std::string label{};
  std::string event_id{};
  std::string destination_id{};
  std::string destination_environment_id{};
  std::string delivery_id{};
  std::string requested_by{};
  json::Timestamp requested_at{};
};

struct ReplayJobSummary {
  std::int64_t delivered = 0;
  std::int64_t failed = 0;
  std::int64_t pending = 0;
  std::int64_t skipped = 0;
  std::int64_t not_sent = 0;
};

struct ReplayJob {
  std::string id{};
  ReplayJobStatus status = ReplayJobStatus::ready;
  std::optional<std::string> destination_id{};
  std::string destination_environment_id{};
  Selection selection{};
  std::string requested_by{};
  std::int64_t events = 0;  // stored events the selection matched
  std::int64_t total = 0;   // replays the job makes
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
  std::int64_t rate_per_second = 0;
  ReplayJobSummary summary{};
  json::Timestamp created_at{};
  std::optional<json::Timestamp> started_at{};
  std::optional<json::Timestamp> finished_at{};
};

constexpr auto describe(json::of<DeliveryState>) {
  return json::enumeration<DeliveryState>("pending", "delivered", "dead");
}
constexpr auto describe(json::of<ReplayJobStatus>) {
  return json::enumeration<ReplayJobStatus>("ready", "running", "paused", "completed", "cancelled");
}

constexpr auto describe(json::of<Selection>) {
  using R = Selection;
  using json::key;
  constexpr auto omit = json::omit_none;
  return json::record<R>("Selection",
      key("from", &R::from),
      key("to", &R::to),
      key("source_ids", &R::source_ids, omit),
      key("statuses", &R::statuses, omit),
      key("destination_ids", &R::destination_ids, omit),
      key("causes", &R::causes, omit),
      key("unresolved", &R::unresolved, omit),
      key("event_types", &R::event_types, omit),
      key("filter", &R::filter, omit));
}

constexpr auto describe(json::of<NewReplay>) {
  using R = NewReplay;
  return json::record<R>("NewReplay",
      json::key("destination_id", &R::destination_id),
      json::key("destination_environment_id", &R::destination_environment_id));
}

constexpr auto describe(json::of<NewReplayJob>) {
  using R = NewReplayJob;
  using json::key;
  return json::record<R>("NewReplayJob",
      key("selection", &R::selection),
      key("destination_id", &R::destination_id),
      key("destination_environment_id", &R::destination_environment_id),
      key("rate_per_second", &R::rate_per_second));
}

constexpr auto describe(json::of<Replay>) {
  using R = Replay;
  using json::key;
  return json::record<R>("Replay",
      key("id", &R::id),
      key("number", &R::number),
      key("label", &R::label),
      key("event_id", &R::event_id),
      key("destination_id", &R::destination_id),
      key("destination_environment_id", &R::destination_environment_id),
      key("delivery_id", &R::delivery_id),
      key("requested_by", &R::requested_by),
      key("requested_at", &R::requested_at));
}

constexpr auto describe(json::of<ReplayJobSummary>) {
  using R = ReplayJobSummary;
  using json::key;
  return json::record<R>("ReplayJobSummary",
      key("delivered", &R::delivered),
      key("failed", &R::failed),
      key("pending", &R::pending),
      key("skipped", &R::skipped),
      key("not_sent", &R::not_sent));
}

constexpr auto describe(json::of<ReplayJob>) {
  using R = ReplayJob;
  using json::key;
  return json::record<R>("ReplayJob",
      key("id", &R::id),
      key("status", &R::status),
      key("destination_id", &R::destination_id),
      key("destination_environment_id", &R::destination_environment_id),
      key("selection", &R::selection),
      key("requested_by", &R::requested_by),
      key("events", &R::events),
      key("total", &R::total),
      key("processed", &R::processed),
      key("skipped", &R::skipped),
      key("rate_per_second", &R::rate_per_second),
      key("summary", &R::summary),
      key("created_at", &R::created_at),
      key("started_at", &R::started_at),
      key("finished_at", &R::finished_at));
}

}  // namespace morvanta::records
