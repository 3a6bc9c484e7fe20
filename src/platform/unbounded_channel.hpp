// An unbounded queue between tasks: any number of senders, one receiver.
//
// Sending never waits and never fails loudly: it queues the value, or drops
// it and says so when the receiver is gone. The receiver awaits the next
// value; the queue reports itself closed once every sender is gone and the
// values already queued have been taken, so a task that holds the only
// sender closes the queue exactly when it ends.
//
// Both ends may be used from any thread. A waiting receiver is woken through
// its own completion handler's executor, never inside a sender's call.
//
// A receiver may instead have each value handed to a function on the
// sender's own thread as it is sent (`deliver_to`): a consumer whose work on
// a value never waits (queuing a line for a writer thread, say) then costs
// the sender no wake-up of another thread per value.
//
// Losing nothing in a race: `wait` takes no value, so it can stand in a
// wait on several things at once (awaitable operators, parallel groups) and
// be cancelled there without a value going missing; `try_receive` then takes
// the value. `receive` is the short form for a plain loop; cancelled after its
// value was taken, the value is lost with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "platform/pending_waits.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta {

template <class T>
class UnboundedSender;
template <class T>
class UnboundedReceiver;

namespace detail {

template <class T>
struct UnboundedChannelState {
  using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  Mutex mutex;
  std::deque<T> queue GUARDED_BY(mutex);
  std::size_t senders GUARDED_BY(mutex) = 0;
  bool receiver_alive GUARDED_BY(mutex) = true;
  std::optional<WaitHandler> waiter GUARDED_BY(mutex);
  std::uint64_t wait_generation GUARDED_BY(mutex) = 0;
  // Where the waiter is registered to be dropped at shutdown.
  PendingWaits* registry GUARDED_BY(mutex) = nullptr;
  std::uint64_t registry_key GUARDED_BY(mutex) = 0;
  // Set by deliver_to: values go here as they are sent, and `on_closed` is
  // called once the last sender has gone.
  std::function<void(T)> take GUARDED_BY(mutex);
  std::function<void()> on_closed GUARDED_BY(mutex);

  // The receiver's end of delivery, once every sender is gone.
  void closed_once() REQUIRES(mutex) {
    if (!take) return;
    take = nullptr;
    std::function<void()> closed = std::move(on_closed);
    on_closed = nullptr;
    if (closed) closed();
  }

  using Wake = TakenWait<boost::system::error_code>;

  // Takes the waiting receiver, if any, for wake(), by the rule of
  // PendingWaits: the caller lets the lock go first, so that the receiver is
  // woken outside it. (Two steps, not one call handed the lock: the
  // thread-safety analysis does not follow a lock into a function that lets
  // it go.)
  //
  //   MutexLock lock(state.mutex);
  //   ...
  //   std::optional<Wake> waiter = state.take_waiter();
  //   lock.unlock();
  //   State::wake(std::move(waiter));
  std::optional<Wake> take_waiter() REQUIRES(mutex) {
    if (!waiter || registry == nullptr) return std::nullopt;
    auto handover = registry->take(registry_key);
    if (!handover) return std::nullopt;  // its context is shutting down: the drop takes it
    Wake wake(std::move(*handover), std::move(*waiter));
    waiter.reset();
    registry = nullptr;
    return wake;
  }

  // Wakes the receiver taken by take_waiter(), if any. Called without the
  // lock; the handler runs later, on its own executor.
  static void wake(std::optional<Wake> taken, boost::system::error_code ec = {}) {
    if (taken) std::move(*taken).complete(ec);
  }

  // The handler posts itself (see posting_handler).
  static void complete(WaitHandler handler, boost::system::error_code ec) {
    std::move(handler)(ec);
  }
};

}  // namespace detail

// A sending end. Copies are further senders of the same queue.
template <class T>
class UnboundedSender {
 public:
  UnboundedSender() = default;
  UnboundedSender(const UnboundedSender& other) : state_(other.state_) { add(); }
  UnboundedSender(UnboundedSender&& other) noexcept = default;
  UnboundedSender& operator=(const UnboundedSender& other) {
    if (this != &other) {
      UnboundedSender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  UnboundedSender& operator=(UnboundedSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~UnboundedSender() { release(); }

  // Queues the value; false (and the value dropped) when the receiver is gone
  // or this sender was reset.
  bool send(T value) const {
    if (!state_) return false;
    MutexLock lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    if (state_->take) {
      state_->take(std::move(value));
      return true;
    }
    state_->queue.push_back(std::move(value));
    auto waiter = state_->take_waiter();
    lock.unlock();
    State::wake(std::move(waiter));
    return true;
  }

  // Gives up this sending end now rather than at destruction.
  void reset() noexcept { release(); }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> make_unbounded_channel();

  explicit UnboundedSender(std::shared_ptr<detail::UnboundedChannelState<T>> state)
      : state_(std::move(state)) {
    add();
  }

  void add() {
    if (!state_) return;
    MutexLock lock(state_->mutex);
    ++state_->senders;
  }

  void release() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    state_.reset();
    MutexLock lock(state->mutex);
    if (--state->senders != 0) return;
    state->closed_once();
    auto waiter = state->take_waiter();
    lock.unlock();
    State::wake(std::move(waiter));
  }

  using State = detail::UnboundedChannelState<T>;

  std::shared_ptr<State> state_;
};

// The receiving end; there is one. Dropping it makes later sends fail and
// frees what is queued.
template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver() = default;
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~UnboundedReceiver() { release(); }

  // The next queued value, if one is there now.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    MutexLock lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // From now on every value is handed to `take` instead of being queued:
  // first those already queued, here, then each one inside the send that
  // sends it, on the sender's thread. `closed` is called once, when the last
  // sender has gone (here, if that has already happened). Both are called
  // with the queue's lock held, in the order of the values: they must be
  // quick, never wait, and not use this queue. Dropping the receiver ends
  // the delivery; no call is in progress once it is dropped. Not to be mixed
  // with waits.
  void deliver_to(std::function<void(T)> take, std::function<void()> closed) {
    if (!state_) {
      if (closed) closed();
      return;
    }
    MutexLock lock(state_->mutex);
    state_->take = std::move(take);
    state_->on_closed = std::move(closed);
    while (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      state_->take(std::move(value));
    }
    if (state_->senders == 0) state_->closed_once();
  }

  // A value is queued, or the queue is closed: try_receive or closed tells
  // which, without waiting.
  bool ready() const {
    if (!state_) return true;
    MutexLock lock(state_->mutex);
    return !state_->queue.empty() || state_->senders == 0;
  }

  // Nothing queued and no sender left: no value will ever come.
  bool closed() const {
    if (!state_) return true;
    MutexLock lock(state_->mutex);
    return state_->queue.empty() && state_->senders == 0;
  }

  // Completes when a value is queued or the queue is closed, taking nothing.
  // Cancellation (any type) completes it with operation_aborted. One wait at
  // a time.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto async_wait(CompletionToken&& token = {}) {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
        [](auto handler, std::shared_ptr<detail::UnboundedChannelState<T>> state) {
          start_wait(std::move(state), std::move(handler));
        },
        token, state_);
  }

  // The next value, or none once the queue is closed. Throws
  // boost::system::system_error when cancelled while waiting.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto value = try_receive()) co_return value;
      if (closed()) co_return std::nullopt;
      co_await async_wait(boost::asio::use_awaitable);
    }
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> make_unbounded_channel();

  using State = detail::UnboundedChannelState<T>;

  explicit UnboundedReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <class Handler>
  static void start_wait(std::shared_ptr<State> state, Handler handler) {
    if (!state) {
      State::complete(detail::posting_handler<boost::system::error_code>(std::move(handler)), {});
      return;
    }
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    MutexLock lock(state->mutex);
    if (!state->queue.empty() || state->senders == 0) {
      lock.unlock();
      State::complete(detail::posting_handler<boost::system::error_code>(std::move(handler)), {});
      return;
    }
    const std::uint64_t generation = ++state->wait_generation;
    // The slot may outlive this wait; the generation keeps a late
    // cancellation from hitting a later wait. It is set before the handler
    // can complete, while the signal is sure to exist.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(state), generation](boost::asio::cancellation_type) {
        auto s = weak.lock();
        if (!s) return;
        MutexLock l(s->mutex);
        if (!s->waiter || s->wait_generation != generation) return;
        auto waiter = s->take_waiter();
        l.unlock();
        State::wake(std::move(waiter), boost::asio::error::operation_aborted);
      });
    }
    auto& registry = detail::PendingWaits::of(
        boost::asio::get_associated_executor(handler, boost::asio::system_executor()));
    state->waiter.emplace(detail::posting_handler<boost::system::error_code>(std::move(handler)));
    state->registry = &registry;
    state->registry_key = registry.add([weak = std::weak_ptr<State>(state), generation] {
      auto s = weak.lock();
      if (!s) return;
      std::optional<typename State::WaitHandler> dropped;
      MutexLock l(s->mutex);
      if (s->waiter && s->wait_generation == generation) {
        dropped = std::move(s->waiter);
        s->waiter.reset();
        s->registry = nullptr;
      }
      l.unlock();
      // `dropped`, and the task it holds, go here, outside the lock.
    });
  }

  void release() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    state_.reset();
    std::deque<T> dropped;
    std::function<void(T)> take;
    std::function<void()> on_closed;
    MutexLock lock(state->mutex);
    state->receiver_alive = false;
    dropped.swap(state->queue);
    take.swap(state->take);
    on_closed.swap(state->on_closed);
    lock.unlock();
    // `dropped` and the delivery's functions are destroyed here, outside
    // the lock.
  }

  std::shared_ptr<State> state_;
};

// A new queue: one sender (copy it for more) and the receiver.
template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::UnboundedChannelState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace morvanta
