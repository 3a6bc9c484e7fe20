// The relay's reports on their way to the live view's loop, kept to what the
// view will show, so that a loop held up (its thread in a write to a
// terminal that takes no output, say) holds a bounded backlog, not every
// report since.
//
// The relay's thread adds each report as it is sent; the loop takes them
// all at once when it is told that some wait. What is kept is what applying
// the reports one by one would leave in the view: the latest connection
// status; per event, in the order the events first came, the first report's
// source, type and time with the latest report's attempt and outcomes, and
// how many reports came; and the relay's end. Beyond `limit` events, the oldest
// waiting event is left out and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/timestamp.hpp"
#include "listen/delivery.hpp"
#include "listen/relay_session.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta::live {

// The reports of one event, merged.
struct MergedDelivery {
  listen::DeliveryReport report;
  std::uint32_t arrivals = 0;
  // When the event's first report was added: the time its row shows.
  json::Timestamp received_at;
};

// What the loop takes in one go.
struct RelayBacklogBatch {
  // The latest Connected or Reconnecting.
  std::optional<listen::RelayReport> status;
  // In the order the events first came.
  std::vector<MergedDelivery> deliveries;
  // The relay task's end (its last report).
  std::optional<listen::RelayReport::Ended> ended;
  // Reports of the events left out since the last batch.
  std::uint64_t dropped = 0;
  // Reports this batch stands for, those left out included.
  std::uint64_t reports = 0;
};

class RelayBacklog {
 public:
  // Enough events for a view whose loop turns at all; about a megabyte.
  static constexpr std::size_t default_limit = 2048;

  explicit RelayBacklog(std::size_t limit = default_limit) : limit_(limit == 0 ? 1 : limit) {}

  // Adds a report that came at `now`; true when nothing waited before it,
  // so that the loop is to be told once.
  bool add(listen::RelayReport report, json::Timestamp now = json::Timestamp::now());

  // Everything that waits; the backlog is empty afterwards.
  RelayBacklogBatch take();

 private:
  void merge(listen::DeliveryReport delivery, json::Timestamp now) REQUIRES(mutex_);

  const std::size_t limit_;
  Mutex mutex_;
  RelayBacklogBatch waiting_ GUARDED_BY(mutex_);
  // The events waiting, oldest first, and where each one is.
  std::list<MergedDelivery> events_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::list<MergedDelivery>::iterator> index_ GUARDED_BY(mutex_);
  bool empty_ GUARDED_BY(mutex_) = true;
};

}  // namespace morvanta::live
