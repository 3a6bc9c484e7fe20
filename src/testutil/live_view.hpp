// Small builders for the tests of the live view's state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/url.hpp"
#include "testutil/builders.hpp"
#include "live/live_view.hpp"

namespace morvanta::test {

// A view of "Shop (dev)" with the sources (src_1, Orders) and (src_2,
// Billing) and `targets` targets on ports 3000, 3001, ...
inline live::LiveView make_view(std::size_t targets = 1) {
  std::vector<Url> urls;
  for (std::size_t i = 0; i < targets; ++i) {
    urls.push_back(Url::parse("http://localhost:" + std::to_string(3000 + i) + "/"));
  }
  return live::LiveView("Shop (dev)", {{"src_1", "Orders"}, {"src_2", "Billing"}}, std::move(urls));
}

// The IDs of the visible rows, in order.
inline std::vector<std::string> visible_ids(const live::LiveView& view) {
  std::vector<std::string> ids;
  const live::VisibleRows rows = view.visible_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) ids.push_back(rows[i].id);
  return ids;
}

// The ID of the selected row, or "" when nothing is selected.
inline std::string selected_id(const live::LiveView& view) {
  const live::LiveRow* row = view.selected_row();
  return row ? row->id : "";
}

}  // namespace morvanta::test
