/*
 * Checks filter parsing, source resolution, row matching and the applying of criteria against
 * small views built by the test helpers. The matching tests set view.filter and view.filter_text
 * separately, because criteria come from the first and free words from the second. Rows are
 * compared as ordered lists of IDs, with the latest new report on top and stored rows below the
 * reported ones.
 */
#include "live/live_filter.hpp"

#include <gtest/gtest.h>

#include "live/live_view.hpp"
#include "testutil/live_view.hpp"

namespace morvanta::live {
namespace {

using namespace test;
using Ids = std::vector<std::string>;
using Terms = std::vector<std::string>;

struct ParseCase {
  const char* text;
  LiveFilter expected;
};

TEST(LiveFilterParse, CriteriaAndFreeWords) {
  const std::vector<ParseCase> cases{
      {"", {}},
      {"  \u3000 ", {}},
      {"Foo BAR", {{"foo", "bar"}, {}, {}, {}}},
      {"type:Order.Paid", {{}, {}, {}, "Order.Paid"}},
      {"type:a:b", {{}, {}, {}, "a:b"}},
      {"source:Billing", {{}, "Billing", {}, {}}},
      {"status:Delivered", {{}, {}, "delivered", {}}},
      {"status:a status:B", {{}, {}, "b", {}}},
      {"TYPE:x type: other:y :z", {{"type:x", "type:", "other:y", ":z"}, {}, {}, {}}},
      {"ΣΑΣ\u00a0x\u2003İ", {{"σας", "x", "i\u0307"}, {}, {}, {}}},
      {"\tword\ntype:t ", {{"word"}, {}, {}, "t"}},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(LiveFilter::parse(c.text), c.expected) << c.text;
}

TEST(ResolveSourceFilter, IdThenAsciiCaseNameElseTheTextItself) {
  // The last pair's ID equals the second pair's name apart from case, so the criterion "Billing"
  // tells a search pair by pair from one that tries the IDs first.
  const std::vector<std::pair<std::string, std::string>> sources{
      {"src_1", "Orders"}, {"src_2", "billing"}, {"Billing", "third"}};
  auto resolve = [&](std::optional<std::string> source) {
    LiveFilter f;
    f.source = std::move(source);
    return resolve_source_filter(sources, f);
  };
  EXPECT_EQ(resolve(std::nullopt), std::nullopt);
  EXPECT_EQ(resolve("src_1"), "src_1");
  EXPECT_EQ(resolve("ORDERS"), "src_1");
  EXPECT_EQ(resolve("Billing"), "src_2");  // first pair by order, name before a later ID
  EXPECT_EQ(resolve("SRC_1"), "SRC_1");    // IDs compare byte for byte
  EXPECT_EQ(resolve("Ördërs"), "Ördërs");
}

// Rows: a relayed delivery to src_1 answered 200, one that no target took,
// a stored delivered event from src_2 and a stored failed one without a
// known source.
LiveView filter_view() {
  LiveView view = make_view();
  view.apply_page(0, page({summary("evt_d", "src_2", "invoice.paid", records::EventStatus::delivered),
                           summary("evt_f", "src_9", std::nullopt, records::EventStatus::failed)}));
  view.apply_report(report("evt_none", {}, 1, std::nullopt, std::nullopt));
  view.apply_report(report("evt_ok", {answered(200)}, 1, "src_1", "Order.Paid"));
  return view;
}

struct MatchCase {
  const char* applied;  // applied as the criteria (Enter)
  const char* typed;    // then typed, not applied
  Ids visible;
};

TEST(RowMatches, CriteriaAndFreeWords) {
  // status:Delivered keeps evt_none because a missing status is not rejected, while
  // type:order.paid finds nothing because types compare byte for byte. The last case clears the
  // line but keeps the applied criterion, which goes on hiding the rows.
  const std::vector<MatchCase> cases{
      {"", "", {"evt_ok", "evt_none", "evt_d", "evt_f"}},
      {"", "ORDER", {"evt_ok"}},
      {"", "orders", {"evt_ok"}},            // the source's name
      {"", "billing paid", {"evt_d"}},       // every word must occur
      {"", "20", {"evt_ok"}},                // the status number
      {"", "-", {"evt_none"}},               // no source, no status
      {"", "failed", {"evt_f"}},
      {"", "src_9", {"evt_f"}},
      {"type:Order.Paid", "type:Order.Paid", {"evt_ok"}},
      {"type:order.paid", "type:order.paid", {}},
      {"status:Delivered", "status:Delivered", {"evt_ok", "evt_none", "evt_d"}},
      {"source:BILLING", "source:BILLING", {"evt_d"}},
      {"source:src_9", "source:src_9", {"evt_f"}},
      {"type:x", "", {}},
  };
  for (const MatchCase& c : cases) {
    LiveView view = filter_view();
    // Set directly, as apply_filter_text would drop the stored rows evt_d and evt_f that several
    // cases expect.
    view.filter = LiveFilter::parse(c.applied);
    view.filter_text = c.typed;
    EXPECT_EQ(visible_ids(view), c.visible) << c.applied << " / " << c.typed;
  }
}

TEST(RowMatches, HyphenMatchesRowsWithoutSourceOrStatus) {
  LiveView view = make_view();
  view.apply_report(report("a", {answered(200)}, 1, std::nullopt, "t"));  // no source: "-"
  view.apply_report(report("b", {}, 1, "src_1", "t"));                    // status "-"
  view.apply_report(report("c", {answered(200)}, 1, "src_1", "t"));
  view.apply_report(report("d-1", {answered(200)}, 1, "src_1", "t"));
  view.filter_text = "-";
  // c has no hyphen in its ID, source, type or status; d-1 has one in its ID.
  EXPECT_EQ(visible_ids(view), (Ids{"d-1", "b", "a"}));
}

TEST(RowMatches, TheVisibleRowsFollowEveryChange) {
  LiveView view = make_view();
  view.filter_text = "404";
  view.apply_report(report("evt_1", {answered(200)}));
  EXPECT_EQ(visible_ids(view), Ids{});
  // The check above had the row's search text built with 200 in it, so this report must cause a
  // rebuild for 404 to match.
  view.apply_report(report("evt_1", {answered(404)}, 2));  // its status text changes
  EXPECT_EQ(visible_ids(view), (Ids{"evt_1"}));
  view.apply_report(report("evt_2", {answered(404)}));
  EXPECT_EQ(visible_ids(view), (Ids{"evt_2", "evt_1"}));
  view.filter_text = "evt_2";
  EXPECT_EQ(visible_ids(view), (Ids{"evt_2"}));
  view.filter_text = "404";
  view.filter = LiveFilter::parse("type:other");
  EXPECT_EQ(visible_ids(view), Ids{});
  view.filter = LiveFilter{};
  // evt_404 passes by its ID and lands below the reported rows.
  view.apply_page(0, page({summary("evt_404")}));
  EXPECT_EQ(visible_ids(view), (Ids{"evt_2", "evt_1", "evt_404"}));
}

TEST(ApplyFilterText, FreeWordsOnlyKeepRowsAndDoNotReload) {
  LiveView view = filter_view();
  // Set by hand so that a restart of page loading would show as a change to false.
  view.page_in_flight = true;
  view.filter_text = "paid";
  apply_filter_text(view);
  EXPECT_EQ(view.rows().size(), 4u);
  EXPECT_EQ(view.generation, 0u);
  EXPECT_TRUE(view.page_in_flight);
  EXPECT_TRUE(view.filter.terms.empty());  // the applied filter keeps its old words
}

TEST(ApplyFilterText, NewCriteriaDropStoredRowsAndReload) {
  LiveView view = filter_view();
  view.page_in_flight = true;
  view.cursor = "c";
  view.filter_text = "status:failed";
  apply_filter_text(view);
  EXPECT_EQ(view.generation, 1u);
  std::vector<std::string> ids;
  for (const LiveRow& r : view.rows()) ids.push_back(r.id);
  EXPECT_EQ(ids, (Ids{"evt_ok"}));  // the delivery no target took goes too
  EXPECT_FALSE(view.cursor);
  EXPECT_TRUE(view.more_pages);
  EXPECT_FALSE(view.page_in_flight);
  EXPECT_EQ(view.find_row("evt_d"), nullptr);
  ASSERT_NE(view.find_row("evt_ok"), nullptr);

  view.filter_text = "status:FAILED other";
  // The status is lower-cased to the "failed" already applied and the free word is no criterion,
  // so the criteria are equal and the generation stays at 1.
  apply_filter_text(view);
  EXPECT_EQ(view.generation, 1u);
}

}  // namespace
}  // namespace morvanta::live
