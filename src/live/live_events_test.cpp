/*
 * Feeds single reports and task answers to a fresh view and checks the fields they change. Several
 * steps run on the same view on purpose, so that a later check also shows what an earlier value
 * turned into or that it was left alone. No loop, thread or network takes part.
 */
#include "live/live_events.hpp"

#include <gtest/gtest.h>

#include "testutil/live_view.hpp"

namespace morvanta::live {
namespace {

using namespace test;

// The two-second delay is only there to fill the report; the status doesn't mention it.
listen::RelayReport reconnecting(std::string message) {
  return listen::RelayReport{
      listen::RelayReport::Reconnecting{std::move(message), std::chrono::seconds(2)}};
}

TEST(ApplyRelayReport, StatusFollowsTheConnection) {
  LiveView view = make_view();
  apply_relay_report(view, listen::RelayReport{listen::RelayReport::Connected{}});
  EXPECT_EQ(view.status, "connected");
  apply_relay_report(view, reconnecting("could not connect to x: refused..."));
  EXPECT_EQ(view.status, "reconnecting: could not connect to x: refused");
  apply_relay_report(view, reconnecting("no word from the server for 75 s"));
  EXPECT_EQ(view.status, "reconnecting: no word from the server for 75 s");
  // A message of nothing but dots leaves an empty reason, and the prefix with its space stays.
  apply_relay_report(view, reconnecting("..."));
  EXPECT_EQ(view.status, "reconnecting: ");
  apply_relay_report(view, listen::RelayReport{listen::RelayReport::Handled{report("evt_1")}});
  ASSERT_EQ(view.rows().size(), 1u);
  // A delivery adds a row but says nothing about the connection, so the status stays as it was.
  EXPECT_EQ(view.status, "reconnecting: ");
}

TEST(ApplyLocalSend, AppendsToTheRowAndClearsTheNotice) {
  LiveView view = make_view(2);
  view.apply_report(report("evt_1", {answered(200)}));
  view.notice = "Sending evt_1 to http://localhost:3001...";
  apply_local_send(view, LocalSendResult{"evt_1", answered(201, 3, "http://localhost:3001/")});
  apply_local_send(view, LocalSendResult{"evt_1", failed("no response within 18 s")});
  EXPECT_FALSE(view.notice);
  // Both sends are kept in the row, a failed one too, and the relayed outcome isn't touched.
  ASSERT_EQ(view.rows()[0].sent.size(), 2u);
  EXPECT_EQ(view.rows()[0].relayed.size(), 1u);

  view.notice = "something";
  // No row has this id: the outcome is dropped, no row is made for it, and the notice is cleared
  // all the same.
  apply_local_send(view, LocalSendResult{"evt_gone", answered(200)});
  EXPECT_FALSE(view.notice);
  EXPECT_EQ(view.rows()[0].sent.size(), 2u);
}

TEST(ApplyLoadedEvent, LoadedOrFailedReplacesLoading) {
  LiveView view = make_view();
  view.details["evt_1"] = DetailLoading{};
  records::Event event;
  event.summary.id = "evt_1";
  apply_loaded_event(view, LoadedEvent{"evt_1", event});
  EXPECT_TRUE(std::holds_alternative<DetailLoaded>(view.details["evt_1"]));
  // evt_2 had no loading entry, so the answer itself creates one.
  apply_loaded_event(view, LoadedEvent{"evt_2", std::string("Event not found")});
  EXPECT_EQ(std::get<DetailFailed>(view.details["evt_2"]).error, "Event not found");
}

TEST(DraftFor, OnlyOnceTheDetailsHaveLoaded) {
  LiveView view = make_view();
  // The four states are tried in turn: no entry, loading, failed and, last, loaded, the only one
  // that gives a draft.
  EXPECT_FALSE(draft_for(view, "evt_1"));
  view.details["evt_1"] = DetailLoading{};
  EXPECT_FALSE(draft_for(view, "evt_1"));
  view.details["evt_1"] = DetailFailed{"boom"};
  EXPECT_FALSE(draft_for(view, "evt_1"));
  records::Event event;
  event.summary.id = "evt_1";
  event.summary.method = "PUT";
  // Only the first question mark separates path and query; the second belongs to the query, which
  // is "b?c".
  event.summary.target = "/a?b?c";
  view.details["evt_1"] = event;
  const auto draft = draft_for(view, "evt_1");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->request.query, "b?c");
  EXPECT_EQ(draft->method, "PUT");
  // The event has no body text, which the draft turns into an empty one.
  EXPECT_EQ(draft->body_text, "");
}

}  // namespace
}  // namespace morvanta::live
