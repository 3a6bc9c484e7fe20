// The replays and resends that the live view has started, and where their
// outcomes go: to the view while it runs; once it has ended, the failures
// go to whoever waits for the actions (the view's owner, which says them on
// standard error), successes nowhere. Thread-safe: tickets are told from
// the runtime's threads, the view and its owner use the ledger from theirs.
#pragma once

#include <memory>
#include <string>

#include "live/live_tasks.hpp"
#include "platform/unbounded_channel.hpp"

namespace morvanta::live {

class ActionLedger {
 public:
  enum class Kind { replay, resend };

  // One action in flight, held by its task until the task ends.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // The action's outcome (a notice; `failed` for a failure).
    void tell(Notice notice) const;

   private:
    friend class ActionLedger;
    struct State;
    Ticket(std::shared_ptr<State> state, Kind kind, UnboundedSender<Notice> failures);

    std::shared_ptr<State> state_;
    Kind kind_;
    UnboundedSender<Notice> failures_;
  };

  ActionLedger();

  // Outcomes go to the view through `view` until view_ended.
  void view_started(ToView view);
  Ticket start(Kind kind);
  // The view has ended: later outcomes are no longer the view's, and the
  // notices still in its inbox (taken from it here) count as not shown.
  void view_ended(UnboundedReceiver<LiveMessage>& inbox);

  // What is in flight now: "1 resend", "2 replays and 1 resend"; empty when
  // nothing is.
  std::string in_flight() const;

  // The failures not shown by the view, in the order they were told; it
  // closes once the view has ended and every ticket has gone.
  UnboundedReceiver<Notice>& failures() noexcept { return failures_; }

 private:
  std::shared_ptr<Ticket::State> state_;
  UnboundedReceiver<Notice> failures_;
};

}  // namespace morvanta::live
