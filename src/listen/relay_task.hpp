// The relay task of `listen`: relay sessions one after another, with a
// back-off between them, until the service refuses the destination or the
// token for good, or the task is aborted.
//
// After each session it sends Reconnecting (the error's whole chain and the
// delay), waits, and doubles the delay up to `timings.max_backoff`; a join
// resets the delay to `timings.first_backoff`. It stops by itself only with
// Error::refused of reason "not_found" or "unauthorized".
//
// The caller starts it with spawn_relay, keeps the handle and reads the
// reports until their queue closes, which it does once the task has ended:
//
//   auto [task, reports] = listen::spawn_relay(executor, std::move(context));
//   while (auto report = co_await reports.receive()) show(*report);
//   Error ended = *task.result();
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "listen/relay_session.hpp"
#include "platform/error.hpp"

namespace morvanta::listen {

struct RelayTaskState;

// The handle of a running relay task. Dropping the handle aborts the task.
class RelayTask {
 public:
  RelayTask() = default;
  // spawn_relay makes handles; the state is the task's own.
  explicit RelayTask(std::shared_ptr<RelayTaskState> state) : state_(std::move(state)) {}
  RelayTask(RelayTask&&) noexcept = default;
  RelayTask& operator=(RelayTask&& other) noexcept;
  RelayTask(const RelayTask&) = delete;
  RelayTask& operator=(const RelayTask&) = delete;
  ~RelayTask();

  // Stops the task and every delivery handler it started, wherever they
  // are; their answers are not sent. Safe from any thread, and more than
  // once; a task that has already ended keeps its result.
  void abort();

  // Whether the task has ended (by itself, or aborted and wound down).
  bool finished() const;

  // The task's result (see async_wait) once it has ended, which is so as soon
  // as its report queue has closed; none before.
  std::optional<Error> result() const;

  // Completes once the task has ended, with its result, and at once when it
  // already has. The result is the Error the task stopped with:
  //   - its own error, unchanged: Error::refused with the reason
  //     "not_found" or "unauthorized";
  //   - "listen stopped" over "the relay task was cancelled" when it was
  //     aborted;
  //   - "listen stopped" over the failure's text when it crashed (an
  //     exception that is not an Error).
  // Takes nothing away: it may be awaited again, and cancelled (for example
  // by awaitable operators) without harm; cancellation gives
  // operation_aborted and no Error.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto async_wait(CompletionToken&& token = {}) const {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Error)>(
        [](auto handler, std::shared_ptr<RelayTaskState> state) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto& registry = morvanta::detail::PendingWaits::of(
              boost::asio::get_associated_executor(handler, boost::asio::system_executor()));
          start_wait(std::move(state), slot, registry,
                     morvanta::detail::posting_handler<boost::system::error_code, Error>(
                         std::move(handler)));
        },
        token, state_);
  }

 private:
  static void start_wait(
      std::shared_ptr<RelayTaskState> state, boost::asio::cancellation_slot slot,
      morvanta::detail::PendingWaits& registry,
      boost::asio::any_completion_handler<void(boost::system::error_code, Error)> handler);

  std::shared_ptr<RelayTaskState> state_;
};

struct RelayStart {
  RelayTask task;
  // The only receiver of the task's reports; it closes when the task ends.
  RelayReportReceiver reports;
};

// Starts the relay task on an event loop with a thread of its own: its
// sessions, their readers, writers and timers, the delivery handlers and
// their forwards all run there, so a delivery crosses no thread on its way in
// and out; only its reports cross, through their queue, to whoever reads
// them. `executor` is the runtime that joins the thread when it shuts down
// (see start_loop_thread); the task holds no thread of it. Reports nobody
// reads are dropped. Cannot fail: every failure of the relay ends up in the
// task's result.
RelayStart spawn_relay(boost::asio::any_io_executor executor, RelayContext context,
                       RelayTimings timings = {});

}  // namespace morvanta::listen
