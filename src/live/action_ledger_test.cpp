/*
 * Follows an ActionLedger through a view's run and after it, checking what it counts as in flight
 * and where each outcome ends up. Tickets sit in an optional or a vector so that a test can end
 * one at a chosen moment, as destroying a ticket takes its action out of the count. The two
 * helpers drain a channel without waiting, so a comparison covers just what has arrived so far.
 */
#include "live/action_ledger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvanta::live {
namespace {

// std::get throws when a message holds something other than a Notice, so a stray kind of message
// fails the test.
std::vector<std::string> notices(UnboundedReceiver<LiveMessage>& inbox) {
  std::vector<std::string> texts;
  while (std::optional<LiveMessage> message = inbox.try_receive()) {
    texts.push_back(std::get<Notice>(*message).text);
  }
  return texts;
}

std::vector<std::string> failures(ActionLedger& ledger) {
  std::vector<std::string> texts;
  while (std::optional<Notice> failure = ledger.failures().try_receive()) {
    texts.push_back(failure->text);
  }
  return texts;
}

TEST(ActionLedger, SaysWhatIsInFlight) {
  ActionLedger ledger;
  EXPECT_EQ(ledger.in_flight(), "");
  std::optional<ActionLedger::Ticket> resend(ledger.start(ActionLedger::Kind::resend));
  EXPECT_EQ(ledger.in_flight(), "1 resend");
  std::vector<ActionLedger::Ticket> replays;
  replays.push_back(ledger.start(ActionLedger::Kind::replay));
  // Replays are named first, though the resend started first.
  EXPECT_EQ(ledger.in_flight(), "1 replay and 1 resend");
  replays.push_back(ledger.start(ActionLedger::Kind::replay));
  EXPECT_EQ(ledger.in_flight(), "2 replays and 1 resend");
  // No outcome was told: the end of the ticket alone lowers the count.
  resend.reset();
  EXPECT_EQ(ledger.in_flight(), "2 replays");
  replays.clear();
  EXPECT_EQ(ledger.in_flight(), "");
}

TEST(ActionLedger, WhatTheViewDidNotShowFailedGoesToTheOwner) {
  ActionLedger ledger;
  auto [to_view, inbox] = make_unbounded_channel<LiveMessage>();
  ledger.view_started(to_view);
  std::optional<ActionLedger::Ticket> shown(ledger.start(ActionLedger::Kind::replay));
  std::optional<ActionLedger::Ticket> not_taken(ledger.start(ActionLedger::Kind::resend));
  std::optional<ActionLedger::Ticket> late(ledger.start(ActionLedger::Kind::resend));
  std::optional<ActionLedger::Ticket> late_success(ledger.start(ActionLedger::Kind::replay));

  shown->tell(Notice{"Couldn't replay evt_1: no answer in time", true});
  // Taking the notice out of the inbox is what makes it shown; view_ended can't find it there any
  // more.
  ASSERT_EQ(notices(inbox), std::vector<std::string>{"Couldn't replay evt_1: no answer in time"});
  // Told while the view runs, but the view quits before it takes it.
  not_taken->tell(Notice{"Couldn't resend evt_2: refused", true});
  // Not marked as failed, so view_ended must drop it rather than pass it on with evt_2's failure.
  to_view.send(Notice{"Resent as evt_9; it shows here when it arrives."});
  ledger.view_ended(inbox);
  EXPECT_TRUE(notices(inbox).empty());
  late->tell(Notice{"Couldn't resend evt_3: no answer in time", true});
  late_success->tell(Notice{"Replay #2 sent; its answer shows here as a new attempt."});
  // evt_2 comes first: view_ended moved it over from the inbox before evt_3 was told.
  EXPECT_EQ(failures(ledger), (std::vector<std::string>{"Couldn't resend evt_2: refused",
                                                        "Couldn't resend evt_3: no answer in time"}));

  // Closed once every ticket has gone.
  EXPECT_FALSE(ledger.failures().closed());
  // Having told an outcome doesn't let go of the channel, so all four tickets must be destroyed
  // before it closes.
  shown.reset();
  not_taken.reset();
  late.reset();
  late_success.reset();
  EXPECT_TRUE(ledger.failures().closed());
}

}  // namespace
}  // namespace morvanta::live
