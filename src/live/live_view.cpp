/*
 * Keeps the view's rows, their filtered list and the selection in step while deliveries and stored
 * pages are merged in. The selection is an index into the visible rows, so a merge first copies
 * the selected row's ID, then changes the rows, then selects by that ID again. Row changes raise a
 * version number, which makes the next look at the visible rows filter afresh. Page loads go out
 * stamped with the current generation, and an answer with another stamp is ignored.
 */
#include "live/live_view.hpp"

#include "view/body_text.hpp"

#include <algorithm>
#include <utility>

namespace morvanta::live {

// The lines are made from the member, not the moved-from parameter, so event must stay declared
// before body_lines in the class.
DetailLoaded::DetailLoaded(records::Event loaded)
    : event(std::move(loaded)), body_lines(view::body_lines(event)) {}

VisibleRows::VisibleRows(const LiveView& view) : view_(view) {
  const RowMatcher matcher(view);
  all_ = matcher.passes_all();
  if (all_) return;
  auto& cache = view.visible_cache_;
  const FilterCriteria criteria = filter_criteria(view.filter);
  // The cached list is good only while the rows' version, the filter text and the criteria are all
  // unchanged. It holds pointers into the deque: pushes at either end leave them valid, but an
  // erase does not, so an erase must raise the version.
  if (cache && cache->rows_version == view.rows_version_ && cache->filter_text == view.filter_text &&
      cache->criteria == criteria) {
    rows_ = cache->rows;
    return;
  }
  auto rows = std::make_shared<std::vector<const LiveRow*>>();
  for (const LiveRow& row : view.rows()) {
    if (matcher.matches(row)) rows->push_back(&row);
  }
  // The list is shared with the cache, so a VisibleRows still in use keeps its list when the cache
  // entry is replaced.
  rows_ = rows;
  cache = LiveView::VisibleCache{view.rows_version_, view.filter_text, criteria, std::move(rows)};
}

std::size_t VisibleRows::size() const noexcept { return all_ ? view_.rows().size() : rows_->size(); }

// There is no range check, so the caller must keep i below size().
const LiveRow& VisibleRows::operator[](std::size_t i) const {
  return all_ ? view_.rows()[i] : *(*rows_)[i];
}

std::optional<std::size_t> VisibleRows::index_of(std::string_view id) const {
  if (all_) return view_.row_index(id);
  for (std::size_t i = 0; i < rows_->size(); ++i) {
    if ((*rows_)[i]->id == id) return i;
  }
  return std::nullopt;
}

LiveView::LiveView(std::string label_text,
                   std::vector<std::pair<std::string, std::string>> source_names,
                   std::vector<Url> target_urls)
    : label(std::move(label_text)), sources(std::move(source_names)), targets(std::move(target_urls)) {}

// Ordinals spare a renumbering on each insertion. A first appended row gets ordinal 0 with front_
// at 0; a row then put in front gets -1 and front_ becomes -1, so the indexes come out as 0 for
// the new row and 1 for the old.
std::optional<std::size_t> LiveView::row_index(std::string_view id) const {
  const auto it = index_.find(std::string(id));
  if (it == index_.end()) return std::nullopt;
  return static_cast<std::size_t>(it->second - front_);
}

LiveRow* LiveView::find_row(std::string_view id) {
  const std::optional<std::size_t> i = row_index(id);
  return i ? &rows_[*i] : nullptr;
}

const LiveRow* LiveView::selected_row() const {
  if (!selection.selected) return nullptr;
  const VisibleRows visible = visible_rows();
  // The index can lie past the end once a filter or a removal has shortened the list. The pointer
  // returned below leads to the row in the deque, so it outlives the local list.
  if (*selection.selected >= visible.size()) return nullptr;
  return &visible[*selection.selected];
}

void LiveView::reselect(std::optional<std::string_view> id) {
  const VisibleRows visible = visible_rows();
  if (id) {
    // When the row no longer passes the filter, this clears the selection instead of falling back
    // to the first row.
    selection.select(visible.index_of(*id));
  } else {
    selection.select(visible.empty() ? std::nullopt : std::optional<std::size_t>(0));
  }
}

void LiveView::insert_front(LiveRow row) {
  ++rows_version_;
  --front_;
  // The ID must be indexed before the row is moved away on the next line. An ID already present
  // would keep its old ordinal, so callers look it up first.
  index_.emplace(row.id, front_);
  rows_.push_front(std::move(row));
}

void LiveView::append(LiveRow row) {
  ++rows_version_;
  index_.emplace(row.id, front_ + static_cast<std::int64_t>(rows_.size()));
  rows_.push_back(std::move(row));
}

void LiveView::reindex() {
  ++rows_version_;
  index_.clear();
  front_ = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].id, static_cast<std::int64_t>(i));
}

void LiveView::drop_stored_rows() {
  // Sends made from here do not save a row; only relayed outcomes count. The removal leaves gaps
  // in the ordinals, hence the full reindex, and the selection is left as it was, so the caller
  // has to set it again.
  std::erase_if(rows_, [](const LiveRow& row) { return row.relayed.empty(); });
  reindex();
}

void LiveView::apply_report(listen::DeliveryReport report, json::Timestamp received_at) {
  if (!report.event_id) return;
  std::optional<std::string> kept;
  // The ID is copied because a new row at the top shifts the indexes: a selection at 0 has to
  // become 1 to stay on its event.
  if (const LiveRow* row = selected_row()) kept = row->id;

  if (LiveRow* row = find_row(*report.event_id)) {
    row->attempt = report.attempt;
    row->relayed = std::move(report.outcomes);
    // The outcomes have changed, so the search text is made again on next use, and the version is
    // raised because the filter may now decide differently. The row keeps its place and its first
    // arrival time.
    row->search_text.clear();
    ++rows_version_;
    ++row->arrivals;
  } else {
    LiveRow fresh;
    fresh.id = std::move(*report.event_id);
    fresh.relayed = std::move(report.outcomes);
    fresh.source_id = std::move(report.source_id);
    fresh.event_type = std::move(report.event_type);
    fresh.received_at = received_at;
    fresh.attempt = report.attempt;
    fresh.arrivals = 1;
    insert_front(std::move(fresh));
  }
  // With nothing selected before, this picks the first visible row, so the first report into an
  // empty view gets selected if it passes the filter.
  reselect(kept ? std::optional<std::string_view>(*kept) : std::nullopt);
}

void LiveView::apply_page(std::uint64_t request, PageResult result) {
  // A stale answer leaves page_in_flight alone, since the flag may belong to a newer request.
  if (request != generation) return;
  page_in_flight = false;
  std::optional<std::string> kept;
  if (const LiveRow* row = selected_row()) kept = row->id;

  if (auto* error = std::get_if<std::string>(&result)) {
    more_pages = false;
    page_error = std::move(*error);
  } else {
    auto& page = std::get<records::EventPage>(result);
    for (records::EventSummary& summary : page.data) {
      // A row that is already listed stays as it is, with its relayed outcomes. As append indexes
      // at once, this also catches an ID repeated within the page.
      if (index_.contains(summary.id)) continue;
      LiveRow row;
      row.id = std::move(summary.id);
      row.source_id = std::move(summary.source_id);
      row.event_type = std::move(summary.event_type);
      row.status = std::string(records::event_status_to_value(summary.status));
      row.received_at = summary.received_at;
      append(std::move(row));
    }
    more_pages = page.next_cursor.has_value();
    // The cursor is set even after the last page, because its presence tells next_page_request
    // that the first page has come; more_pages then stops further loads.
    cursor = page.next_cursor ? std::move(*page.next_cursor) : std::string();
    page_error.reset();
  }
  reselect(kept ? std::optional<std::string_view>(*kept) : std::nullopt);
}

std::optional<std::string> LiveView::event_to_load() const {
  const LiveRow* row = selected_row();
  // Any entry counts, be it loading, loaded or failed, so a failed load is not asked for again
  // while its entry remains.
  if (row == nullptr || details.contains(row->id)) return std::nullopt;
  return row->id;
}

std::optional<PageRequest> LiveView::next_page_request() {
  if (page_in_flight || !more_pages) return std::nullopt;
  if (cursor) {
    const std::size_t visible = visible_rows().size();
    // With 50 visible rows, index 48 still waits and index 49 loads. Adding 1 to the index, not
    // subtracting it from the count, avoids unsigned wrap-around when no row is visible.
    if (!selection.selected || *selection.selected + 1 < visible) return std::nullopt;
  }
  page_in_flight = true;
  PageRequest request;
  request.status = filter.status;
  request.event_type = filter.event_type;
  request.limit = 50;
  request.source_id = resolve_source_filter(sources, filter);
  request.cursor = cursor;
  request.request = generation;
  return request;
}

std::string row_status_text(const LiveRow& row) {
  if (!row.relayed.empty()) {
    // Only the first target's outcome is shown, even when later ones differ; an answer of 404
    // reads "404", not "failed".
    const auto& first = row.relayed.front().result;
    if (const auto* answered = std::get_if<listen::AnsweredOutcome>(&first)) {
      return std::to_string(answered->status);
    }
    return "failed";
  }
  return row.status.value_or("-");
}

// The result points into the view's sources, the row or a literal, so it must not be kept after
// either changes.
std::string_view row_source_text(const LiveView& view, const LiveRow& row) {
  if (!row.source_id) return "-";
  for (const auto& [id, name] : view.sources) {
    if (id == *row.source_id) return name;
  }
  return *row.source_id;
}

}  // namespace morvanta::live
