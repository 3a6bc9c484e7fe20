/*
 * Counts the replays and resends in flight and routes their notices: to the view while it takes
 * them, otherwise failures alone go to a separate channel. The ledger and its tickets share one
 * State under one mutex; start raises a count and the ticket's destructor lowers it.
 */
#include "live/action_ledger.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <variant>

#include "platform/thread_safety.hpp"

namespace morvanta::live {

struct ActionLedger::Ticket::State {
  Mutex mutex;
  std::optional<ToView> view GUARDED_BY(mutex);
  // The sender each ticket copies, until the view has ended.
  UnboundedSender<Notice> failures GUARDED_BY(mutex);
  unsigned replays GUARDED_BY(mutex) = 0;
  unsigned resends GUARDED_BY(mutex) = 0;
};

ActionLedger::Ticket::Ticket(std::shared_ptr<State> state, Kind kind,
                             UnboundedSender<Notice> failures)
    : state_(std::move(state)), kind_(kind), failures_(std::move(failures)) {}

ActionLedger::Ticket::~Ticket() {
  // A moved-from shared_ptr is empty, so each start is counted down only once.
  if (!state_) return;  // moved from
  MutexLock lock(state_->mutex);
  --(kind_ == Kind::replay ? state_->replays : state_->resends);
}

void ActionLedger::Ticket::tell(Notice notice) const {
  MutexLock lock(state_->mutex);
  // The notice is not moved here, so it is still whole for the fallback below.
  if (state_->view && state_->view->send(notice)) return;
  if (notice.failed) failures_.send(std::move(notice));
}

ActionLedger::ActionLedger() : state_(std::make_shared<Ticket::State>()) {
  auto [sender, receiver] = make_unbounded_channel<Notice>();
  failures_ = std::move(receiver);
  MutexLock lock(state_->mutex);
  state_->failures = std::move(sender);
}

void ActionLedger::view_started(ToView view) {
  MutexLock lock(state_->mutex);
  state_->view = std::move(view);
}

ActionLedger::Ticket ActionLedger::start(Kind kind) {
  MutexLock lock(state_->mutex);
  ++(kind == Kind::replay ? state_->replays : state_->resends);
  return Ticket(state_, kind, state_->failures);
}

void ActionLedger::view_ended(UnboundedReceiver<LiveMessage>& inbox) {
  // Holding the lock through the drain keeps tell out: a notice is either in the inbox already or
  // finds no view and goes to the failure channel.
  MutexLock lock(state_->mutex);
  state_->view.reset();
  while (std::optional<LiveMessage> message = inbox.try_receive()) {
    auto* notice = std::get_if<Notice>(&*message);
    if (notice != nullptr && notice->failed) state_->failures.send(std::move(*notice));
  }
  // From here on, only the tickets' own copies of the sender remain.
  state_->failures.reset();
}

std::string ActionLedger::in_flight() const {
  unsigned replays = 0;
  unsigned resends = 0;
  {
    // Both counts are read under one lock so that they belong together, as in "1 replay and 2
    // resends".
    MutexLock lock(state_->mutex);
    replays = state_->replays;
    resends = state_->resends;
  }
  const auto count = [](unsigned n, const char* what) {
    return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s");
  };
  if (replays != 0 && resends != 0) {
    return count(replays, "replay") + " and " + count(resends, "resend");
  }
  if (replays != 0) return count(replays, "replay");
  if (resends != 0) return count(resends, "resend");
  return {};
}

}  // namespace morvanta::live
