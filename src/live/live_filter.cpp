/*
 * Turns the typed filter line into free words and up to three criteria, and decides which rows of
 * a view pass them. Criteria take effect through view.filter, which apply_filter_text replaces
 * when they change, while free words are read afresh from view.filter_text when a RowMatcher is
 * built. Typing therefore narrows the list at once, but a criterion waits until it is applied.
 */
#include "live/live_filter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/ascii.hpp"
#include "platform/unicode_case.hpp"
#include "platform/white_space.hpp"
#include "live/live_view.hpp"

namespace morvanta::live {

LiveFilter LiveFilter::parse(std::string_view text) {
  LiveFilter filter;
  for (std::string_view word : split_white_space(text)) {
    const std::size_t colon = word.find(':');
    // The npos test must come first, since npos + 1 wraps to 0 and would pass the size test. For
    // "type:" the colon is at 4 and 5 < 5 fails, so it becomes a free word.
    if (colon != std::string_view::npos && colon + 1 < word.size()) {
      const std::string_view key = word.substr(0, colon);
      const std::string_view value = word.substr(colon + 1);
      if (key == "type") {
        filter.event_type = std::string(value);
        continue;
      }
      if (key == "source") {
        filter.source = std::string(value);
        continue;
      }
      if (key == "status") {
        filter.status = lower_case(value);
        continue;
      }
    }
    filter.terms.push_back(lower_case(word));
  }
  return filter;
}

FilterCriteria filter_criteria(const LiveFilter& filter) {
  return {filter.source, filter.status, filter.event_type};
}

std::optional<std::string> resolve_source_filter(
    const std::vector<std::pair<std::string, std::string>>& sources, const LiveFilter& filter) {
  if (!filter.source) return std::nullopt;
  for (const auto& [id, name] : sources) {
    if (id == *filter.source || equals_ignoring_ascii_case(name, *filter.source)) return id;
  }
  return filter.source;
}

// Keeps a reference to the view, which must outlive the matcher. The source and the words are
// fixed here, so a change of either needs a new matcher.
RowMatcher::RowMatcher(const LiveView& view)
    : view_(view),
      source_id_(resolve_source_filter(view.sources, view.filter)),
      terms_(LiveFilter::parse(view.filter_text).terms) {
  passes_all_ = !source_id_ && !view.filter.event_type && !view.filter.status && terms_.empty();
}

bool RowMatcher::matches(const LiveRow& row) const {
  if (source_id_ && row.source_id != source_id_) return false;
  if (view_.filter.event_type && row.event_type != view_.filter.event_type) return false;
  // A row without a status passes; a status that is present and differs is rejected.
  if (view_.filter.status && row.status && *row.status != *view_.filter.status) return false;
  if (terms_.empty()) return true;
  // Built at the first free-word test and kept in the row, so a change to a field it is made of
  // has to empty it again. The separating spaces keep a built text from being empty.
  if (row.search_text.empty()) {
    row.search_text = lower_case(fmt::format("{} {} {} {}", row.id, row_source_text(view_, row),
                                             row.event_type.value_or(""), row_status_text(row)));
  }
  const std::string& text = row.search_text;
  return std::all_of(terms_.begin(), terms_.end(), [&](const std::string& term) {
    return text.find(term) != std::string::npos;
  });
}

bool row_matches(const LiveView& view, const LiveRow& row) { return RowMatcher(view).matches(row); }

void apply_filter_text(LiveView& view) {
  LiveFilter next = LiveFilter::parse(view.filter_text);
  if (filter_criteria(next) == filter_criteria(view.filter)) return;
  view.filter = std::move(next);
  ++view.generation;
  view.drop_stored_rows();
  view.cursor.reset();
  view.more_pages = true;
  view.page_in_flight = false;
}

}  // namespace morvanta::live
