// Waits parked in a queue of ours rather than in the runtime (an unbounded
// channel's receiver, a name lookup's waiter), and the one rule for
// completing them from any thread.
//
// Such a handler is unknown to its execution context, so it is registered
// with the context's PendingWaits, which drops it when the context shuts
// down: the task it holds goes with the context rather than being kept alive
// by a cycle through its own queue.
//
// The rule: whoever completes a registered wait takes the registration back
// first (`take`, with the lock held that the wait's drop also takes, so that
// only one of them gets the handler), and posts the handler while it holds
// what `take` returned. A context that shuts down meanwhile waits for that
// post; so it either drops the wait or finds the handler queued, and nothing
// is ever posted into a context already gone. When `take` finds the context
// shutting down, it gives nothing: the wait is left for its drop. The post
// itself is made outside any lock of ours, since posting to an executor
// already shut down destroys the handler at once, with the task it holds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/system_executor.hpp>

#include "platform/thread_safety.hpp"

namespace morvanta::detail {

class PendingWaits final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  // A registration taken back to complete its wait; the context's shutdown
  // waits until it is let go.
  class Handover {
   public:
    Handover(Handover&& other) noexcept : waits_(std::exchange(other.waits_, nullptr)) {}
    Handover& operator=(Handover&& other) noexcept {
      if (this != &other) {
        let_go();
        waits_ = std::exchange(other.waits_, nullptr);
      }
      return *this;
    }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() { let_go(); }

   private:
    friend class PendingWaits;
    explicit Handover(PendingWaits& waits) noexcept : waits_(&waits) {}
    void let_go() noexcept {
      if (waits_ != nullptr) std::exchange(waits_, nullptr)->handed_over();
    }

    PendingWaits* waits_;
  };

  explicit PendingWaits(boost::asio::execution_context& context) : service(context) {}

  // Registers a way to drop one wait; the key takes it back.
  std::uint64_t add(std::function<void()> drop) {
    MutexLock lock(mutex_);
    const std::uint64_t key = next_++;
    drops_.emplace(key, std::move(drop));
    return key;
  }

  // Takes the registration `key` back to complete its wait (see the rule
  // above); none when the context is shutting down.
  std::optional<Handover> take(std::uint64_t key) {
    MutexLock lock(mutex_);
    if (drops_.erase(key) == 0) return std::nullopt;
    ++handovers_;
    return Handover(*this);
  }

  // The registry of the context that `executor` belongs to.
  template <class Executor>
  static PendingWaits& of(const Executor& executor) {
    return boost::asio::use_service<PendingWaits>(
        boost::asio::query(executor, boost::asio::execution::context));
  }

 private:
  // Drops the waits still registered, outside the lock (a drop takes its
  // queue's lock, and what it frees may register or complete other waits),
  // then waits for the posts under way.
  void shutdown() override {
    std::map<std::uint64_t, std::function<void()>> drops;
    {
      MutexLock lock(mutex_);
      drops.swap(drops_);
    }
    for (auto& [key, drop] : drops) drop();
    drops.clear();
    MutexLock lock(mutex_);
    while (handovers_ != 0) handed_over_.wait(lock);
  }

  void handed_over() {
    MutexLock lock(mutex_);
    if (--handovers_ == 0) handed_over_.notify_all();
  }

  Mutex mutex_;
  std::condition_variable_any handed_over_;
  std::uint64_t next_ GUARDED_BY(mutex_) = 0;
  std::map<std::uint64_t, std::function<void()>> drops_ GUARDED_BY(mutex_);
  std::uint64_t handovers_ GUARDED_BY(mutex_) = 0;
};

// `handler` type-erased, completing later through a post to its own executor
// (which is kept busy meanwhile), never inline in the caller that completes
// it. Its cancellation slot is not carried over: the caller reads it first.
// The work that keeps the executor busy travels with the posted function and
// ends where the handler runs.
template <class... Args, class Handler>
boost::asio::any_completion_handler<void(Args...)> posting_handler(Handler handler) {
  auto executor = boost::asio::prefer(
      boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
      boost::asio::execution::outstanding_work.tracked);
  return [executor = std::move(executor), handler = std::move(handler)](Args... args) mutable {
    const auto target =
        boost::asio::prefer(executor, boost::asio::execution::outstanding_work.untracked);
    boost::asio::post(target, [work = std::move(executor), handler = std::move(handler),
                               values = std::make_tuple(std::move(args)...)]() mutable {
      std::apply(std::move(handler), std::move(values));
    });
  };
}

// A registered wait taken back to be completed: its handler (a
// posting_handler) with its registration, let go once the handler is posted.
template <class... Args>
class TakenWait {
 public:
  using Handler = boost::asio::any_completion_handler<void(Args...)>;

  TakenWait(PendingWaits::Handover handover, Handler handler)
      : handover_(std::move(handover)), handler_(std::move(handler)) {}

  // Posts the handler with `args`. Never with a lock of ours held.
  void complete(Args... args) && { std::move(handler_)(std::move(args)...); }

 private:
  PendingWaits::Handover handover_;  // let go last, after the post
  Handler handler_;
};

}  // namespace morvanta::detail
