/*
 * Drives a LiveView through plain calls and checks the rows, selection and loading state they
 * leave. Relay reports enter through apply_report and go on top or update their row; pages of
 * stored events enter through apply_page and go to the end. The selection ties the parts together:
 * next_page_request asks for more once the last row is selected, and event_to_load names the
 * selected event while it has no entry in details. A page carries the number of the request it
 * answers, which must equal the view's generation to count, and applying a filter text moves that
 * generation on.
 */
#include "live/live_view.hpp"

#include <gtest/gtest.h>

#include "testutil/live_view.hpp"

namespace morvanta::live {
namespace {

using namespace test;
using Ids = std::vector<std::string>;

TEST(LiveView, StartsEmptyAndConnecting) {
  const LiveView view = make_view();
  EXPECT_EQ(view.status, "connecting");
  EXPECT_TRUE(view.rows().empty());
  EXPECT_FALSE(view.selection.selected);
  EXPECT_TRUE(view.more_pages);
  EXPECT_FALSE(view.page_in_flight);
  EXPECT_EQ(view.generation, 0u);
}

TEST(ApplyReport, FirstReportMakesATopRowAndSelectsIt) {
  LiveView view = make_view();
  view.apply_report(report("evt_1", {answered(200)}));
  ASSERT_EQ(view.rows().size(), 1u);
  const LiveRow& row = view.rows()[0];
  EXPECT_EQ(row.id, "evt_1");
  EXPECT_EQ(row.source_id, "src_1");
  EXPECT_EQ(row.event_type, "order.paid");
  // The report's 200 is not a status: that field holds what a stored event brought from a page.
  // Relay outcomes are kept in the row's relayed list.
  EXPECT_FALSE(row.status);
  EXPECT_EQ(row.attempt, 1u);
  EXPECT_EQ(row.arrivals, 1u);
  EXPECT_EQ(view.selection.selected, 0u);
}

TEST(ApplyReport, NewRowsGoOnTopAndTheSelectionFollowsItsEvent) {
  LiveView view = make_view();
  view.apply_report(report("evt_1"));
  view.apply_report(report("evt_2"));
  EXPECT_EQ(visible_ids(view), (Ids{"evt_2", "evt_1"}));
  // evt_1 was selected at index 0. Putting evt_2 in front of it must move the index to 1, or the
  // selection would jump to another event.
  EXPECT_EQ(view.selection.selected, 1u);
  EXPECT_EQ(selected_id(view), "evt_1");
}

TEST(ApplyReport, RepeatedEventUpdatesItsRowInPlace) {
  LiveView view = make_view();
  // Gives the view a stored row before any report, so that the last report below meets a row that
  // came from a page. It must update that row where it is, not lift it to the top.
  view.apply_page(0, page({summary("evt_s")}));
  view.apply_report(report("evt_1", {answered(500)}));
  view.apply_report(report("evt_1", {answered(200)}, 3, "src_2", "other"));
  view.apply_report(report("evt_s", {failed("refused")}, 2));
  EXPECT_EQ(visible_ids(view), (Ids{"evt_1", "evt_s"}));
  const LiveRow& row = view.rows()[0];
  EXPECT_EQ(row.attempt, 3u);
  EXPECT_EQ(row.arrivals, 2u);
  EXPECT_EQ(row.source_id, "src_1");  // the report's source and type are dropped
  EXPECT_EQ(row.event_type, "order.paid");
  EXPECT_EQ(row_status_text(row), "200");
  // A stored row starts with 0 arrivals, so its first report makes 1, while a row made by a report
  // starts at 1. The stored status stays "delivered" although the relay's outcome was a failure.
  EXPECT_EQ(view.rows()[1].arrivals, 1u);
  EXPECT_EQ(view.rows()[1].status, "delivered");
}

// Rows are found by event ID, so a report without one has nothing to update and makes no row, and
// with no row there is nothing to select.
TEST(ApplyReport, ReportWithoutAnEventIdIsDropped) {
  LiveView view = make_view();
  view.apply_report(report(std::nullopt, {answered(200)}));
  EXPECT_TRUE(view.rows().empty());
  EXPECT_FALSE(view.selection.selected);
}

TEST(ApplyPage, AddsEachIdOnceAtTheEnd) {
  LiveView view = make_view();
  view.apply_report(report("evt_1"));
  ASSERT_TRUE(view.next_page_request());
  // Four summaries add two rows: evt_1 is already listed through its report, and the second evt_a
  // repeats one from the same page.
  view.apply_page(0, page({summary("evt_a"), summary("evt_1"), summary("evt_a"), summary("evt_b")},
                          "cur_2"));
  EXPECT_EQ(visible_ids(view), (Ids{"evt_1", "evt_a", "evt_b"}));
  EXPECT_EQ(view.cursor, "cur_2");
  // More pages are expected because this one came with a cursor; a page without one ends the
  // loading.
  EXPECT_TRUE(view.more_pages);
  EXPECT_FALSE(view.page_in_flight);
  const LiveRow& stored = view.rows()[1];
  EXPECT_EQ(stored.status, "delivered");
  // Zero attempts and arrivals tell a stored row from one the relay has reported on.
  EXPECT_EQ(stored.attempt, 0u);
  EXPECT_EQ(stored.arrivals, 0u);
  EXPECT_EQ(selected_id(view), "evt_1");
}

TEST(ApplyPage, AnswerToAnOlderRequestChangesNothing) {
  LiveView view = make_view();
  view.generation = 2;
  ASSERT_TRUE(view.next_page_request());
  // The open request belongs to generation 2, so an answer numbered 1 must not clear
  // page_in_flight either; otherwise a second request could start beside the open one. A late
  // error is ignored in the same way.
  view.apply_page(1, page({summary("evt_a")}));
  EXPECT_TRUE(view.rows().empty());
  EXPECT_TRUE(view.page_in_flight);
  view.apply_page(1, std::string("boom"));
  EXPECT_FALSE(view.page_error);
}

TEST(ApplyPage, FailedLoadEndsLoadingUntilTheCriteriaChange) {
  LiveView view = make_view();
  ASSERT_TRUE(view.next_page_request());
  view.apply_page(0, page({summary("evt_a")}, "c2"));
  // The only row is also the last one, so selecting it is what lets the next request through.
  view.selection.select(0);
  ASSERT_TRUE(view.next_page_request());
  view.apply_page(0, std::string("could not reach x"));
  EXPECT_EQ(view.page_error, "could not reach x");
  EXPECT_FALSE(view.more_pages);
  // The failed load leaves the cursor as it was; it is more_pages that stops further requests,
  // even with the last row selected again.
  EXPECT_EQ(view.cursor, "c2");
  view.selection.select(0);
  EXPECT_FALSE(view.next_page_request());

  // New criteria lift the stop: the generation goes from 0 to 1, and loading starts over at the
  // first page, without the old cursor.
  view.filter_text = "status:failed";
  apply_filter_text(view);
  const auto request = view.next_page_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request, 1u);
  EXPECT_EQ(request->status, "failed");
  EXPECT_FALSE(request->cursor);
}

TEST(NextPageRequest, FirstPageAtOnceThenOnlyFromTheLastRow) {
  LiveView view = make_view();
  const auto first = view.next_page_request();
  ASSERT_TRUE(first);
  // No cursor, no filters, a limit of 50 and request number 0, the view's first generation.
  EXPECT_EQ(*first, (PageRequest{std::nullopt, std::nullopt, 50, std::nullopt, std::nullopt, 0}));
  EXPECT_FALSE(view.next_page_request());  // one at a time

  view.apply_page(0, page({summary("evt_a"), summary("evt_b")}, "c2"));
  // The first page selects row 0 of an empty view. With two rows that is not the last one, so
  // nothing is requested until row 1 is selected.
  EXPECT_EQ(view.selection.selected, 0u);
  EXPECT_FALSE(view.next_page_request());
  view.selection.select(1);
  const auto second = view.next_page_request();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cursor, "c2");

  // This page brings no cursor: the old "c2" is cleared and more_pages turns false, so selecting
  // the last row, now index 2, asks for nothing.
  view.apply_page(0, page({summary("evt_c")}));
  EXPECT_EQ(view.cursor, "");
  EXPECT_FALSE(view.more_pages);
  view.selection.select(2);
  EXPECT_FALSE(view.next_page_request());
}

TEST(NextPageRequest, CarriesTheAppliedCriteria) {
  LiveView view = make_view();
  // The criteria are not passed on as typed: the source name "billing" becomes the ID src_2, and
  // "Failed" is put in lower case.
  view.filter_text = "type:a.b source:billing status:Failed word";
  apply_filter_text(view);
  const auto request = view.next_page_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->event_type, "a.b");
  EXPECT_EQ(request->status, "failed");
  EXPECT_EQ(request->source_id, "src_2");
  EXPECT_EQ(request->limit, 50u);
  EXPECT_EQ(request->request, 1u);
}

TEST(EventToLoad, OnlyWhenTheSelectedEventHasNoEntry) {
  LiveView view = make_view();
  EXPECT_FALSE(view.event_to_load());
  view.apply_report(report("evt_1"));
  EXPECT_EQ(view.event_to_load(), "evt_1");
  // An entry of either kind stops the load: a failed one is not tried again by itself, and a
  // loading one is not asked for twice.
  view.details["evt_1"] = DetailFailed{"nope"};
  EXPECT_FALSE(view.event_to_load());
  view.details["evt_1"] = DetailLoading{};
  EXPECT_FALSE(view.event_to_load());
}

TEST(SelectedRow, PastTheEndIsNoSelection) {
  LiveView view = make_view();
  view.apply_report(report("evt_1"));
  // An index past the single row must be read as no selection, not used to reach into the rows.
  view.selection.selected = 5;
  EXPECT_EQ(view.selected_row(), nullptr);
  EXPECT_FALSE(view.event_to_load());
}

TEST(Reselect, ByIdOrFirstRow) {
  LiveView view = make_view();
  view.reselect(std::nullopt);
  EXPECT_FALSE(view.selection.selected);
  view.apply_report(report("evt_1"));
  view.apply_report(report("evt_2"));
  // A scroll offset other than 0 shows which calls keep it: finding evt_1 at index 1 leaves the 4,
  // while an unknown ID clears the selection and sets the offset back to 0.
  view.selection.offset = 4;
  view.reselect("evt_1");
  EXPECT_EQ(view.selection.selected, 1u);
  EXPECT_EQ(view.selection.offset, 4u);
  view.reselect("evt_9");
  EXPECT_FALSE(view.selection.selected);
  EXPECT_EQ(view.selection.offset, 0u);
  view.reselect(std::nullopt);
  EXPECT_EQ(view.selection.selected, 0u);
}

TEST(RowStatusText, FromTheFirstOutcomeElseTheStoredStatus) {
  LiveRow row;
  EXPECT_EQ(row_status_text(row), "-");
  row.status = "delivered";
  EXPECT_EQ(row_status_text(row), "delivered");
  row.relayed = {answered(404)};
  EXPECT_EQ(row_status_text(row), "404");
  // The first outcome decides, so the row reads "failed" even though a later one was answered with
  // 200.
  row.relayed = {failed("no response within 18 s"), answered(200)};
  EXPECT_EQ(row_status_text(row), "failed");
}

TEST(FindRow, FollowsInsertionsAtBothEnds) {
  LiveView view = make_view();
  view.apply_report(report("evt_1"));
  view.apply_page(0, page({summary("evt_a"), summary("evt_b")}));
  // Inserting evt_2 in front moves each earlier row down by one, evt_a from index 1 to 2. Lookup
  // by ID has to follow that shift as well as the rows the page appended.
  view.apply_report(report("evt_2"));
  for (const std::string id : {"evt_2", "evt_1", "evt_a", "evt_b"}) {
    const LiveRow* row = view.find_row(id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->id, id);
  }
  EXPECT_EQ(view.row_index("evt_a"), 2u);
  EXPECT_EQ(view.find_row("evt_x"), nullptr);
}

}  // namespace
}  // namespace morvanta::live
