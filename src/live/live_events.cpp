/*
 * Applies to the view what the relay and the background tasks report: connection status,
 * deliveries, send outcomes and loaded events. The functions take their input by value and move
 * its larger parts into the view. Rows are looked up by event id each time, because one may have
 * gone by the time its answer arrives.
 */
#include "live/live_events.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <variant>

#include "platform/overloaded.hpp"

namespace morvanta::live {

void apply_relay_report(LiveView& view, listen::RelayReport event) {
  std::visit(Overloaded{
                 [&](listen::RelayReport::Connected&) { view.status = "connected"; },
                 [&](listen::RelayReport::Reconnecting& again) {
                   view.status = fmt::format("reconnecting: {}", again.reason());
                 },
                 [&](listen::RelayReport::Handled& handled) {
                   view.apply_report(std::move(handled.report));
                 },
                 // The loop ends the view on this one.
                 [](listen::RelayReport::Ended&) {},
             },
             event.value);
}

void apply_relay_batch(LiveView& view, RelayBacklogBatch batch) {
  if (batch.status) apply_relay_report(view, std::move(*batch.status));
  for (MergedDelivery& merged : batch.deliveries) {
    // Copied first, because the report is moved away on the next line and the id is needed after
    // it. A merged delivery must have an event id.
    const std::string id = *merged.report.event_id;
    view.apply_report(std::move(merged.report), merged.received_at);
    // apply_report counted one arrival.
    if (LiveRow* row = view.find_row(id)) row->arrivals += merged.arrivals - 1;
  }
  // Comes last and replaces any notice already there.
  if (batch.dropped != 0) {
    view.notice = fmt::format("{} deliveries are not listed: the screen fell behind.", batch.dropped);
  }
}

void apply_local_send(LiveView& view, LocalSendResult result) {
  if (LiveRow* row = view.find_row(result.event_id)) row->sent.push_back(std::move(result.outcome));
  view.notice.reset();
}

void apply_loaded_event(LiveView& view, LoadedEvent loaded) {
  if (auto* event = std::get_if<DetailLoaded>(&loaded.result)) {
    // Indexing adds the entry when there is none, so an answer is kept even if no loading mark was
    // set.
    view.details[loaded.event_id] = std::move(*event);
  } else {
    view.details[loaded.event_id] = DetailFailed{std::move(std::get<std::string>(loaded.result))};
  }
}

// Gives nothing while the details are absent, still loading or failed.
std::optional<ResendDraft> draft_for(const LiveView& view, const std::string& event_id) {
  const auto entry = view.details.find(event_id);
  if (entry == view.details.end()) return std::nullopt;
  const auto* loaded = std::get_if<DetailLoaded>(&entry->second);
  if (loaded == nullptr) return std::nullopt;
  return resend_draft(loaded->event);
}

}  // namespace morvanta::live
