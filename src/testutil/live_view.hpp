// Small builders for the tests of the live view's state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/url.hpp"
#include "listen/delivery.hpp"
#include "listen/forward.hpp"
#include "records/events.hpp"
#include "tui/live_view.hpp"

namespace morvanta::test {

// A view of "Shop (dev)" with the sources (src_1, Orders) and (src_2,
// Billing) and `targets` targets on ports 3000, 3001, ...
inline tui::LiveView make_view(std::size_t targets = 1) {
  std::vector<Url> urls;
  for (std::size_t i = 0; i < targets; ++i) {
    urls.push_back(Url::parse("http://localhost:" + std::to_string(3000 + i) + "/"));
  }
  return tui::LiveView("Shop (dev)", {{"src_1", "Orders"}, {"src_2", "Billing"}}, std::move(urls));
}

inline listen::TargetOutcome answered(std::uint16_t status, int ms = 12,
                                      const char* url = "http://localhost:3000/") {
  return {Url::parse(url), listen::AnsweredOutcome{status, std::chrono::milliseconds(ms)}};
}

inline listen::TargetOutcome failed(std::string text, const char* url = "http://localhost:3000/") {
  return {Url::parse(url), std::move(text)};
}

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

inline records::EventSummary summary(std::string id, std::string source = "src_1",
                                     std::optional<std::string> type = "order.paid",
                                     records::EventStatus status = records::EventStatus::delivered) {
  records::EventSummary s;
  s.id = std::move(id);
  s.source_id = std::move(source);
  s.event_type = std::move(type);
  s.status = status;
  s.received_at = json::Timestamp::from_unix(1700000000);
  return s;
}

inline records::EventPage page(std::vector<records::EventSummary> data,
                               std::optional<std::string> next = std::nullopt) {
  return records::EventPage{std::move(data), std::move(next)};
}

// The IDs of the visible rows, in order.
inline std::vector<std::string> visible_ids(const tui::LiveView& view) {
  std::vector<std::string> ids;
  const tui::VisibleRows rows = view.visible_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) ids.push_back(rows[i].id);
  return ids;
}

// The ID of the selected row, or "" when nothing is selected.
inline std::string selected_id(const tui::LiveView& view) {
  const tui::LiveRow* row = view.selected_row();
  return row ? row->id : "";
}

}  // namespace morvanta::test
