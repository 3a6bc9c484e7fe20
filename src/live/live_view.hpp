// The state of the live view of `listen`: the scope and targets of the
// title, the event rows and their selection, the filter, the connection
// status, the notice, the pending action, the fetched event details and the
// loading of stored event pages. Only the view's own loop touches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "http/url.hpp"
#include "json/timestamp.hpp"
#include "listen/delivery.hpp"
#include "listen/forward.hpp"
#include "records/events.hpp"
#include "live/widgets.hpp"
#include "live/live_filter.hpp"

namespace morvanta::live {

struct LiveRow {
  std::string id;
  // The outcomes of the latest delivery relayed in this session, in target
  // order; empty for a stored row and for a delivery no target took.
  std::vector<listen::TargetOutcome> relayed;
  // The outcomes of sends from here, in the order they finished.
  std::vector<listen::TargetOutcome> sent;
  std::optional<std::string> source_id;
  std::optional<std::string> event_type;
  // The stored event's status name; none for a row made by a delivery.
  std::optional<std::string> status;
  json::Timestamp received_at;
  std::uint32_t attempt = 0;   // of the latest relayed delivery; 0 for a stored row
  std::uint32_t arrivals = 0;  // relayed deliveries merged in this session

  // The lower-cased text that free filter words are looked for in, kept
  // once made; emptied whenever what it is made of changes.
  mutable std::string search_text;
};

// What a key asks the loop to do for the selected event.
struct ReplayEvent {
  std::string event_id;
  friend bool operator==(const ReplayEvent&, const ReplayEvent&) = default;
};
struct SendToTarget {
  std::string event_id;
  unsigned target_index = 0;  // 0 to 8
  friend bool operator==(const SendToTarget&, const SendToTarget&) = default;
};
struct EditAndResend {
  std::string event_id;
  friend bool operator==(const EditAndResend&, const EditAndResend&) = default;
};
using LiveAction = std::variant<ReplayEvent, SendToTarget, EditAndResend>;

// The cache entry of one event's details.
struct DetailLoading {};
// A loaded event, with its body's lines as the details show them, made once
// (a body may be megabytes long; a frame shows a screenful of it).
struct DetailLoaded {
  DetailLoaded(records::Event loaded);  // NOLINT: a loaded event is this
  records::Event event;
  std::vector<std::string> body_lines;
};
struct DetailFailed {
  std::string error;
};
using EventDetail = std::variant<DetailLoading, DetailLoaded, DetailFailed>;

// One page load of stored events.
struct PageRequest {
  std::optional<std::string> status;
  std::optional<std::string> event_type;
  std::uint64_t limit = 50;
  std::optional<std::string> source_id;
  std::optional<std::string> cursor;
  std::uint64_t request = 0;  // given back with the page

  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

// A loaded page, or the error text of a failed load.
using PageResult = std::variant<records::EventPage, std::string>;

class LiveView;

// The rows that pass the filter, in row order, worked out once. Without
// any filter it stands for all rows and costs nothing to make; with one, the
// list is kept by the view until its rows or its filter change.
class VisibleRows {
 public:
  explicit VisibleRows(const LiveView& view);

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  const LiveRow& operator[](std::size_t i) const;
  // The index of the first visible row with this ID.
  std::optional<std::size_t> index_of(std::string_view id) const;

 private:
  const LiveView& view_;
  bool all_ = false;
  std::shared_ptr<const std::vector<const LiveRow*>> rows_;
};

class LiveView {
 public:
  // `label` is the scope's display text; `sources` the (ID, name) pairs of
  // the listened sources; `targets` the target URLs, in order.
  LiveView(std::string label, std::vector<std::pair<std::string, std::string>> sources,
           std::vector<Url> targets);

  ListState selection;
  std::string label;
  std::vector<std::pair<std::string, std::string>> sources;
  std::vector<Url> targets;
  std::string filter_text;
  std::string status = "connecting";
  LiveFilter filter;
  std::optional<std::string> notice;
  std::optional<std::string> cursor;
  std::optional<std::string> page_error;
  std::optional<LiveAction> pending;
  std::unordered_map<std::string, EventDetail> details;
  std::uint64_t generation = 0;
  bool filter_mode = false;
  // The filter line was edited and the selection is yet to go back to the
  // first visible row (see apply_key and settle_keys).
  bool reselect_due = false;
  bool quit = false;
  bool more_pages = true;
  bool page_in_flight = false;

  // The rows in display order. Changed only through the operations below,
  // which keep an index of them by ID.
  const std::deque<LiveRow>& rows() const noexcept { return rows_; }
  // The row with this ID, for the loop to record a send from here.
  LiveRow* find_row(std::string_view id);
  // The index in `rows()` of the row with this ID.
  std::optional<std::size_t> row_index(std::string_view id) const;

  VisibleRows visible_rows() const { return VisibleRows(*this); }
  // The visible row at the selected index; none past the end.
  const LiveRow* selected_row() const;

  // Selects the first visible row with `id`, or nothing when none has it;
  // without an ID, the first visible row, or nothing when none shows.
  void reselect(std::optional<std::string_view> id);

  // Merges a delivery's report, which came at `received_at`: a new event
  // gets a row at the top, with that time; a known one gets the new attempt
  // and outcomes and one more arrival. The selection stays on its event. A
  // report without an event ID is dropped.
  void apply_report(listen::DeliveryReport report,
                    json::Timestamp received_at = json::Timestamp::now());

  // Merges the answer to page request `request`: an answer to an older
  // request is dropped; an error ends loading; a page appends the events
  // not listed yet and keeps its next cursor.
  void apply_page(std::uint64_t request, PageResult result);

  // The selected event when its details have not been asked for.
  std::optional<std::string> event_to_load() const;

  // The next page load to start, marked as in flight; none while one runs,
  // when no more pages come, or (after the first page) until the selection
  // sits on the last visible row.
  std::optional<PageRequest> next_page_request();

  // Drops every row without a relayed outcome (a change of the criteria).
  void drop_stored_rows();

 private:
  friend class VisibleRows;

  void insert_front(LiveRow row);
  void append(LiveRow row);
  void reindex();

  std::deque<LiveRow> rows_;
  // Counts the changes of the rows that can change what the filter keeps.
  std::uint64_t rows_version_ = 0;
  // The visible rows last worked out, and what they were worked out from.
  struct VisibleCache {
    std::uint64_t rows_version = 0;
    std::string filter_text;
    FilterCriteria criteria;
    std::shared_ptr<const std::vector<const LiveRow*>> rows;
  };
  mutable std::optional<VisibleCache> visible_cache_;
  // ID to ordinal; a row's index in `rows_` is its ordinal less `front_`.
  std::unordered_map<std::string, std::int64_t> index_;
  std::int64_t front_ = 0;
};

// The status text of a row: from the first relayed outcome "failed" or the
// HTTP status; else the stored status; else "-".
std::string row_status_text(const LiveRow& row);

// The source shown for a row: the name of its source, else its source ID,
// else "-".
std::string_view row_source_text(const LiveView& view, const LiveRow& row);

}  // namespace morvanta::live
