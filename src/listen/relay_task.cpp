#include "listen/relay_task.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "listen/forward.hpp"
#include "listen/handler_group.hpp"
#include "platform/loop_thread.hpp"
#include "platform/style.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;

namespace {

using WaitHandler = asio::any_completion_handler<void(boost::system::error_code, Error)>;

bool is_final_refusal(const Error& error) {
  if (!error.is(ErrorKind::refused)) return false;
  const std::string& reason = error.underlying().detail;
  return reason == "not_found" || reason == "unauthorized";
}

void complete(WaitHandler handler, boost::system::error_code ec, Error result) {
  std::move(handler)(ec, std::move(result));
}

}  // namespace

struct RelayTaskState {
  explicit RelayTaskState(asio::io_context::executor_type loop)
      : loop(loop), handlers(HandlerGroup::make(loop)) {}

  // The task's own event loop, run by a thread of its own.
  asio::io_context::executor_type loop;
  std::shared_ptr<HandlerGroup> handlers;
  // Emitted only on `loop`.
  asio::cancellation_signal abort_signal;

  std::mutex mutex;
  bool abort_requested = false;
  std::optional<Error> result;
  // A sender of the report queue kept until the result is set, so that the
  // queue never reports itself closed before the task counts as ended.
  RelayReportSender reports_open;
  struct Waiter {
    std::uint64_t id;
    WaitHandler handler;
    morvanta::detail::PendingWaits* registry;
    std::uint64_t registry_key;
  };
  std::vector<Waiter> waiters;
  std::uint64_t next_waiter = 0;

  void finish(Error error) {
    std::vector<Waiter> woken;
    RelayReportSender last_sender;
    {
      std::lock_guard lock(mutex);
      result = error;
      woken.swap(waiters);
      last_sender = std::move(reports_open);
    }
    last_sender.reset();
    handlers->cancel_all();
    for (auto& waiter : woken) {
      waiter.registry->remove(waiter.registry_key);
      complete(std::move(waiter.handler), {}, error);
    }
  }
};

namespace {

asio::awaitable<void> relay_loop(const RelayContext& context, RelayReportSender& reports,
                                 const RelayTimings& timings,
                                 const std::shared_ptr<HandlerGroup>& handlers) {
  auto executor = co_await asio::this_coro::executor;
  ForwardClient forward = forward_client(executor, timings.forward);
  std::chrono::milliseconds backoff = timings.first_backoff;
  asio::steady_timer timer(executor);
  for (;;) {
    std::optional<Error> ended;
    try {
      co_await relay_session(context, forward, reports, backoff, timings, handlers);
    } catch (const Error& error) {
      ended = error;
    }
    // An abort shows as whatever the session was waiting on failing; it is
    // no reason to reconnect.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (!ended) ended = Error("the relay session ended without a reason");
    if (is_final_refusal(*ended)) throw *ended;
    reports.send(RelayReport{RelayReport::Reconnecting{terminal_safe(ended->what()), backoff}});
    timer.expires_after(backoff);
    co_await timer.async_wait(asio::use_awaitable);
    backoff = std::min(backoff * 2, timings.max_backoff);
  }
}

// The loop with its handlers stopped whichever way it ends. The report
// sender lives in this frame, so the queue closes when the task ends.
asio::awaitable<void> relay_with_handlers(RelayContext context, RelayReportSender reports,
                                          RelayTimings timings,
                                          std::shared_ptr<HandlerGroup> handlers) {
  struct StopHandlers {
    std::shared_ptr<HandlerGroup> group;
    ~StopHandlers() { group->cancel_all(); }
  } stop{handlers};
  co_await relay_loop(context, reports, timings, handlers);
}

Error task_result(std::exception_ptr failure, bool aborted) {
  if (aborted) return Error("listen stopped").caused_by(Error("the relay task was cancelled"));
  if (!failure) {
    return Error("listen stopped").caused_by(Error("the relay task ended without a reason"));
  }
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return error;
  } catch (const std::exception& e) {
    return Error("listen stopped").caused_by(Error(e.what()));
  } catch (...) {
    return Error("listen stopped").caused_by(Error("the relay task failed"));
  }
}

}  // namespace

RelayTask& RelayTask::operator=(RelayTask&& other) noexcept {
  if (this != &other) {
    abort();
    state_ = std::move(other.state_);
  }
  return *this;
}

RelayTask::~RelayTask() { abort(); }

void RelayTask::abort() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->result || state_->abort_requested) return;
    state_->abort_requested = true;
  }
  asio::post(state_->loop, [state = state_] {
    state->abort_signal.emit(asio::cancellation_type::terminal);
  });
  state_->handlers->cancel_all();
}

bool RelayTask::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->result.has_value();
}

std::optional<Error> RelayTask::result() const {
  if (!state_) return Error("listen stopped").caused_by(Error("no relay task"));
  std::lock_guard lock(state_->mutex);
  return state_->result;
}

void RelayTask::start_wait(std::shared_ptr<RelayTaskState> state, asio::cancellation_slot slot,
                           morvanta::detail::PendingWaits& registry, WaitHandler handler) {
  if (!state) {
    complete(std::move(handler), {}, Error("listen stopped").caused_by(Error("no relay task")));
    return;
  }
  std::unique_lock lock(state->mutex);
  if (state->result) {
    Error result = *state->result;
    lock.unlock();
    complete(std::move(handler), {}, std::move(result));
    return;
  }
  const std::uint64_t id = state->next_waiter++;
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<RelayTaskState>(state), id](asio::cancellation_type) {
      auto s = weak.lock();
      if (!s) return;
      std::unique_lock l(s->mutex);
      for (auto it = s->waiters.begin(); it != s->waiters.end(); ++it) {
        if (it->id != id) continue;
        WaitHandler h = std::move(it->handler);
        it->registry->remove(it->registry_key);
        s->waiters.erase(it);
        l.unlock();
        complete(std::move(h), asio::error::operation_aborted, Error("cancelled"));
        return;
      }
    });
  }
  // Dropped with the runtime if the task never ends before it shuts down.
  const std::uint64_t key = registry.add([weak = std::weak_ptr<RelayTaskState>(state), id] {
    auto s = weak.lock();
    if (!s) return;
    std::optional<WaitHandler> dropped;
    std::unique_lock l(s->mutex);
    for (auto it = s->waiters.begin(); it != s->waiters.end(); ++it) {
      if (it->id != id) continue;
      dropped = std::move(it->handler);
      s->waiters.erase(it);
      break;
    }
    l.unlock();
  });
  state->waiters.push_back({id, std::move(handler), &registry, key});
}

RelayStart spawn_relay(asio::any_io_executor executor, RelayContext context,
                       RelayTimings timings) {
  auto [sender_end, receiver] = make_unbounded_channel<RelayReport>();
  RelayReportSender sender = std::move(sender_end);
  std::shared_ptr<RelayTaskState> state;
  start_loop_thread(executor, [&](asio::io_context::executor_type loop) {
    state = std::make_shared<RelayTaskState>(loop);
    state->reports_open = sender;
    asio::co_spawn(
        loop, relay_with_handlers(std::move(context), std::move(sender), timings, state->handlers),
        asio::bind_cancellation_slot(
            state->abort_signal.slot(), [state](std::exception_ptr failure) {
              bool aborted = false;
              {
                std::lock_guard lock(state->mutex);
                aborted = state->abort_requested;
              }
              state->finish(task_result(failure, aborted));
            }));
  });
  return RelayStart{RelayTask(std::move(state)), std::move(receiver)};
}

}  // namespace morvanta::listen
