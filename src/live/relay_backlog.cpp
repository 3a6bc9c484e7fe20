/*
 * Gathers relay reports under one mutex until take hands them over as a batch. Status and end go
 * straight into waiting_; deliveries go through merge, which keeps events_ in order of first
 * arrival and index_ pointing into it.
 */
#include "live/relay_backlog.hpp"

#include <iterator>
#include <utility>
#include <variant>

namespace morvanta::live {

bool RelayBacklog::add(listen::RelayReport report, json::Timestamp now) {
  MutexLock lock(mutex_);
  ++waiting_.reports;
  if (auto* ended = std::get_if<listen::RelayReport::Ended>(&report.value)) {
    waiting_.ended = std::move(*ended);
  } else if (auto* handled = std::get_if<listen::RelayReport::Handled>(&report.value)) {
    merge(std::move(handled->report), now);
  } else {
    waiting_.status = std::move(report);
  }
  // A flag of its own, because a report without an event leaves nothing in events_ yet still
  // counts as waiting.
  const bool was_empty = empty_;
  empty_ = false;
  return was_empty;
}

void RelayBacklog::merge(listen::DeliveryReport delivery, json::Timestamp now) {
  // The view drops a report without an event; so does this.
  if (!delivery.event_id) return;
  // List iterators stay valid while other events are added or removed, so index_ can keep them.
  if (const auto found = index_.find(*delivery.event_id); found != index_.end()) {
    MergedDelivery& merged = *found->second;
    merged.report.attempt = delivery.attempt;
    merged.report.outcomes = std::move(delivery.outcomes);
    ++merged.arrivals;
    return;
  }
  if (events_.size() == limit_) {
    // All the event's merged reports are lost with it, so its arrivals are added, not 1. The index
    // entry goes first, since its key is read from the front element.
    waiting_.dropped += events_.front().arrivals;
    index_.erase(*events_.front().report.event_id);
    events_.pop_front();
  }
  // Copied before the delivery is moved from on the next line.
  std::string id = *delivery.event_id;
  events_.push_back(MergedDelivery{std::move(delivery), 1, now});
  index_.emplace(std::move(id), std::prev(events_.end()));
}

RelayBacklogBatch RelayBacklog::take() {
  MutexLock lock(mutex_);
  RelayBacklogBatch batch = std::move(waiting_);
  // Moving leaves the counters and the optionals' engaged state behind, so they must be reset
  // here.
  waiting_ = RelayBacklogBatch{};
  batch.deliveries.reserve(events_.size());
  for (MergedDelivery& merged : events_) batch.deliveries.push_back(std::move(merged));
  events_.clear();
  index_.clear();
  empty_ = true;
  return batch;
}

}  // namespace morvanta::live
