#include "listen/relay_task.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "listen/forward.hpp"
#include "listen/frame_budget.hpp"
#include "listen/handler_group.hpp"
#include "platform/cancellation.hpp"
#include "platform/loop_thread.hpp"
#include "platform/style.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;

// What the handle reaches of its task: the task's loop, and the signal that
// cancels the task there. Everything but `loop` is touched only on the loop's
// thread, so nothing here needs a lock.
struct RelayTask::Control {
  explicit Control(asio::io_context::executor_type loop) : loop(loop) {}

  asio::io_context::executor_type loop;
  asio::cancellation_signal abort_signal;
  bool aborted = false;
  bool ended = false;
};

namespace {

bool is_final_refusal(const Error& error) {
  if (!error.is(ErrorKind::refused)) return false;
  const std::string& reason = error.underlying().detail;
  return reason == "not_found" || reason == "unauthorized";
}

// Sessions one after another until a final refusal; an abort (a terminal
// cancellation of the task) shows as the wait in progress failing, and
// leaves through here as that failure.
asio::awaitable<void> relay_loop(const RelayContext& context, const RelayReportSender& reports,
                                 const RelayTimings& timings, HandlerGroup& handlers) {
  auto executor = co_await asio::this_coro::executor;
  ForwardClient forward = forward_client(executor, timings.forward);
  // One budget for every session: deliveries of a session that has ended
  // keep their share until their forwards end.
  const auto budget = FrameBudget::make(executor, timings.frame_budget);
  std::chrono::milliseconds backoff = timings.first_backoff;
  asio::steady_timer timer(executor);
  for (;;) {
    SessionEnd end = co_await relay_session(context, forward, reports, timings, handlers, budget);
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (end.joined) backoff = timings.first_backoff;
    if (is_final_refusal(end.reason)) throw end.reason;
    reports.send(RelayReport{RelayReport::Reconnecting{terminal_safe(end.reason.what()), backoff}});
    timer.expires_after(backoff);
    co_await timer.async_wait(asio::use_awaitable);
    backoff = std::min(backoff * 2, timings.max_backoff);
  }
}

// The task: the loop, with the delivery handlers stopped by the loop itself
// whichever way it ends.
asio::awaitable<void> relay_task(RelayContext context, RelayReportSender reports,
                                 RelayTimings timings) {
  auto handlers = HandlerGroup::make(co_await asio::this_coro::executor);
  struct StopHandlers {
    HandlerGroup& group;
    ~StopHandlers() { group.cancel_all(); }
  } stop{*handlers};
  co_await relay_loop(context, reports, timings, *handlers);
}

// The task's end as its Ended report tells it.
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
  }
}

}  // namespace

RelayTask& RelayTask::operator=(RelayTask&& other) noexcept {
  if (this != &other) {
    abort();
    control_ = std::move(other.control_);
  }
  return *this;
}

RelayTask::~RelayTask() { abort(); }

void RelayTask::abort() {
  if (!control_) return;
  asio::post(control_->loop, [control = control_] {
    if (control->ended || control->aborted) return;
    control->aborted = true;
    control->abort_signal.emit(asio::cancellation_type::terminal);
  });
}

RelayStart spawn_relay(asio::any_io_executor executor, RelayContext context,
                       RelayTimings timings) {
  auto channel = make_unbounded_channel<RelayReport>();
  RelayReportSender sender = std::move(channel.first);
  std::shared_ptr<RelayTask::Control> control;
  start_loop_thread(executor, [&](asio::io_context::executor_type loop) {
    control = std::make_shared<RelayTask::Control>(loop);
    // The task's own sender goes with its frame; the one kept by the
    // completion sends the end, after which the queue closes.
    asio::awaitable<void> task = relay_task(std::move(context), sender, timings);
    asio::co_spawn(loop, std::move(task),
                   asio::bind_cancellation_slot(
                       control->abort_signal.slot(),
                       [control, last = std::move(sender)](std::exception_ptr failure) {
                         control->ended = true;
                         last.send(RelayReport{
                             RelayReport::Ended{task_result(failure, control->aborted)}});
                       }));
  });
  return RelayStart{RelayTask(std::move(control)), std::move(channel.second)};
}

}  // namespace morvanta::listen
