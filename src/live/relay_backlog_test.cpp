/*
 * Checks that a RelayBacklog can stand between the relay and a LiveView without changing what the
 * view shows. Reports are added to the backlog, taken as one batch and applied with
 * apply_relay_batch; the result is compared with a view that got each report directly, or with
 * fixed counts and times. The tests also cover the limit on waiting events and the signal that
 * tells the loop to take.
 */
#include "live/relay_backlog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "live/live_events.hpp"
#include "testutil/live_view.hpp"

namespace morvanta::live {
namespace {

using namespace test;

listen::RelayReport handled(listen::DeliveryReport report) {
  return listen::RelayReport{listen::RelayReport::Handled{std::move(report)}};
}

listen::RelayReport connected() { return listen::RelayReport{listen::RelayReport::Connected{}}; }

listen::RelayReport reconnecting(std::string message) {
  return listen::RelayReport{
      listen::RelayReport::Reconnecting{std::move(message), std::chrono::seconds(2)}};
}

// What a view shows of its rows, in order: enough to tell two views apart.
std::vector<std::string> shown(const LiveView& view) {
  // The connection status comes first, so that two views with equal rows but different statuses
  // still differ.
  std::vector<std::string> lines{view.status};
  for (const LiveRow& row : view.rows()) {
    lines.push_back(row.id + " " + row.source_id.value_or("-") + " " +
                    row.event_type.value_or("-") + " attempt " + std::to_string(row.attempt) +
                    " arrivals " + std::to_string(row.arrivals) + " " + row_status_text(row) +
                    " outcomes " + std::to_string(row.relayed.size()));
  }
  return lines;
}

TEST(RelayBacklog, TakenAtOnceLeavesTheViewAsTheReportsOneByOne) {
  // Retries and replays of one event, a new event, a report without an
  // event, the connection coming and going, on a view that has rows.
  const std::vector<listen::RelayReport> reports{
      connected(),
      handled(report("evt_1", {answered(500)}, 1, "src_1", "order.paid")),
      handled(report("evt_2", {failed("no response within 18 s")}, 1, "src_2", "invoice.sent")),
      handled(report(std::nullopt, {answered(200)})),
      reconnecting("the server closed the connection..."),
      handled(report("evt_1", {answered(502)}, 2, "src_1", "order.paid")),
      handled(report("evt_old", {answered(204)}, 3, "src_2", "refund.made")),
      connected(),
      handled(report("evt_1", {answered(200)}, 3, "src_1", "order.paid")),
      handled(report("evt_3", {}, 1, std::nullopt, std::nullopt)),
  };
  LiveView one_by_one = make_view();
  LiveView batched = make_view();
  for (LiveView* view : {&one_by_one, &batched}) {
    // Both views start with the same two rows, so the later report for evt_old has to update an
    // existing row, bringing its arrivals to 2, instead of making a new one on top.
    view->apply_report(report("evt_old", {answered(200)}, 1, "src_2", "refund.made"));
    view->apply_report(report("evt_older", {}, 1));
  }
  RelayBacklog backlog;
  std::vector<bool> told;
  for (const listen::RelayReport& r : reports) {
    apply_relay_report(one_by_one, r);
    told.push_back(backlog.add(r));
  }
  // Only the first add finds nothing waiting. The other nine must return false, so that the loop
  // is told once per batch.
  EXPECT_EQ(std::count(told.begin(), told.end(), true), 1);
  EXPECT_TRUE(told.front());
  RelayBacklogBatch batch = backlog.take();
  // All ten reports count here, the one without an event included. They make four deliveries:
  // evt_1 merged from three reports, then evt_2, evt_old and evt_3.
  EXPECT_EQ(batch.reports, reports.size());
  EXPECT_EQ(batch.deliveries.size(), 4u);
  EXPECT_FALSE(batch.ended);
  apply_relay_batch(batched, std::move(batch));
  // In both views evt_1 ends with attempt 3, 3 arrivals and status 200, below evt_2 and evt_3,
  // because its place is set by its first report and not by its retries.
  EXPECT_EQ(shown(batched), shown(one_by_one));
  EXPECT_FALSE(batched.notice);

  // Empty once taken; the next report is told again.
  EXPECT_TRUE(backlog.take().deliveries.empty());
  // Taking the batch made the backlog empty again, so the first add after it returns true and the
  // second false.
  EXPECT_TRUE(backlog.add(connected()));
  EXPECT_FALSE(backlog.add(connected()));
}

TEST(RelayBacklog, AHeldUpLoopHoldsAtMostTheLimitAndIsToldWhatWasLeftOut) {
  struct Case {
    std::size_t limit;
    int events;
    int reports_each;
    std::size_t kept;
    std::uint64_t dropped;
  };
  // With a limit of 3, five events of four reports each push out evt_0 and evt_1, which drops 2 *
  // 4 = 8 reports. The last case keeps 2048 of 100,000 events and drops 97,952.
  for (const Case& c : {Case{3, 2, 1, 2, 0}, Case{3, 5, 1, 3, 2}, Case{3, 5, 4, 3, 8},
                        Case{RelayBacklog::default_limit, 100'000, 1, RelayBacklog::default_limit,
                             100'000 - RelayBacklog::default_limit}}) {
    RelayBacklog backlog(c.limit);
    for (int i = 0; i < c.events; ++i) {
      // All reports of one event are added before the next event begins, so an event that is
      // pushed out has its full count and does not come back as a new one.
      for (int round = 0; round < c.reports_each; ++round) {
        // Attempts count from 1, so the last one equals reports_each; the check on the merged
        // attempt below relies on it.
        backlog.add(handled(report("evt_" + std::to_string(i), {answered(200)},
                                   static_cast<std::uint32_t>(round + 1))));
      }
    }
    // The end is kept apart from the events: it takes no place within the limit and pushes no
    // event out.
    backlog.add(listen::RelayReport{listen::RelayReport::Ended{Error("the relay ended")}});
    RelayBacklogBatch batch = backlog.take();
    SCOPED_TRACE(c.events);
    ASSERT_EQ(batch.deliveries.size(), c.kept);
    EXPECT_EQ(batch.dropped, c.dropped);
    ASSERT_TRUE(batch.ended);
    EXPECT_STREQ(batch.ended->error.what(), "the relay ended");
    // The newest events are kept, in the order they came.
    EXPECT_EQ(*batch.deliveries.back().report.event_id, "evt_" + std::to_string(c.events - 1));
    for (const MergedDelivery& merged : batch.deliveries) {
      EXPECT_EQ(merged.arrivals, static_cast<std::uint32_t>(c.reports_each));
      EXPECT_EQ(merged.report.attempt, static_cast<std::uint32_t>(c.reports_each));
    }
    LiveView view = make_view();
    apply_relay_batch(view, std::move(batch));
    EXPECT_EQ(view.rows().size(), c.kept);
    // The view has a notice only when something was left out, and the number in it counts reports,
    // not events: 8 in the third case, though two events are missing.
    if (c.dropped == 0) {
      EXPECT_FALSE(view.notice);
    } else {
      EXPECT_EQ(view.notice, std::to_string(c.dropped) +
                                 " deliveries are not listed: the screen fell behind.");
    }
  }
}

TEST(RelayBacklog, RowsShowWhenTheirDeliveriesCameNotWhenTheViewCaughtUp) {
  // The view is held up for 91 s while reports come; then it takes them all.
  const json::Timestamp start = json::Timestamp::from_unix(1'700'000'000);
  // Times are given as seconds from start, so that the expected values below can be read directly.
  const auto at = [&](int seconds) { return json::Timestamp::from_unix(start.unix_seconds() + seconds); };
  RelayBacklog backlog;
  backlog.add(connected(), at(0));
  backlog.add(handled(report("evt_1", {answered(500)}, 1)), at(1));
  backlog.add(handled(report("evt_2", {answered(200)}, 1)), at(30));
  // Merges into the evt_1 that came at second 1: its attempt and outcome change, its time does
  // not.
  backlog.add(handled(report("evt_1", {answered(200)}, 2)), at(60));
  backlog.add(handled(report("evt_3", {answered(200)}, 1)), at(91));
  LiveView view = make_view();
  // A row from before the hold-up, at second -5, shows that applying the batch leaves the times of
  // existing rows alone.
  view.apply_report(report("evt_0", {answered(200)}), at(-5));
  // The batch is applied oldest first and each new event goes on top, so the rows end up newest
  // first. evt_1 stays below evt_2 although its retry came later.
  apply_relay_batch(view, backlog.take());

  std::vector<std::pair<std::string, std::int64_t>> times;
  for (const LiveRow& row : view.rows()) {
    times.emplace_back(row.id, row.received_at.unix_seconds() - start.unix_seconds());
  }
  // A retry keeps the time its event first came.
  EXPECT_EQ(times, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"evt_3", 91}, {"evt_2", 30}, {"evt_1", 1}, {"evt_0", -5}}));
}

}  // namespace
}  // namespace morvanta::live
