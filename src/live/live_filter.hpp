// The filter line of the live view: free words, matched against a short
// text of each row, and the `type:`, `source:` and `status:` criteria,
// matched against the row's fields and sent with every page load.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace morvanta::live {

struct LiveRow;
class LiveView;

struct LiveFilter {
  std::vector<std::string> terms;          // free words, lower-cased, in order
  std::optional<std::string> source;       // the last `source:` value, as typed
  std::optional<std::string> status;       // the last `status:` value, lower-cased
  std::optional<std::string> event_type;   // the last `type:` value, as typed

  // Splits at Unicode white space; "type:", "source:" and "status:" (in
  // lower case, with something after the colon) set a criterion from the
  // rest of the word, a later one replacing an earlier one; every other
  // word is a free word. Lower-casing is Unicode's full mapping.
  static LiveFilter parse(std::string_view text);

  friend bool operator==(const LiveFilter&, const LiveFilter&) = default;
};

using FilterCriteria =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;

// Copies of the source, status and event type criteria, in this order.
FilterCriteria filter_criteria(const LiveFilter& filter);

// The source ID the `source` criterion stands for: the first source whose
// ID is the criterion or whose name is it without ASCII case, else the
// criterion itself; none without a criterion.
std::optional<std::string> resolve_source_filter(
    const std::vector<std::pair<std::string, std::string>>& sources, const LiveFilter& filter);

// The row test of one view state, prepared once (the filter text parsed,
// the source resolved) and then applied to any number of rows.
class RowMatcher {
 public:
  explicit RowMatcher(const LiveView& view);

  // True when nothing narrows the list: every row passes.
  bool passes_all() const noexcept { return passes_all_; }

  bool matches(const LiveRow& row) const;

 private:
  const LiveView& view_;
  std::optional<std::string> source_id_;
  std::vector<std::string> terms_;
  bool passes_all_ = false;
};

// Whether `row` shows in `view` as it stands.
bool row_matches(const LiveView& view, const LiveRow& row);

// Applies the view's filter text: when its criteria differ from those of
// the applied filter, it becomes the applied filter, the generation grows,
// the rows without a relayed outcome go and page loading starts over;
// otherwise nothing changes.
void apply_filter_text(LiveView& view);

}  // namespace morvanta::live
