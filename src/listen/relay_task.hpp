// The relay task of `listen`: relay sessions one after another, with a
// back-off between them, until the service refuses the destination or the
// token for good, or the task is aborted.
//
// After each session it sends Reconnecting (the error's whole chain and the
// delay), waits, and doubles the delay up to `timings.max_backoff`; a session
// that had joined resets the delay to `timings.first_backoff`. It stops by
// itself only with Error::refused of reason "not_found" or "unauthorized".
//
// Its end is its last report, Ended with the error that ended it, after
// which the report queue closes. The caller starts it with spawn_relay,
// keeps the handle (which aborts the task when dropped) and reads the
// reports:
//
//   auto [task, reports] = listen::spawn_relay(executor, std::move(context));
//   while (auto report = co_await reports.receive()) show(*report);  // Ended last
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "listen/relay_session.hpp"

namespace morvanta::listen {

// The handle of a running relay task. Dropping the handle aborts the task.
class RelayTask {
 public:
  struct Control;

  RelayTask() = default;
  // spawn_relay makes handles.
  explicit RelayTask(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  RelayTask(RelayTask&&) noexcept = default;
  RelayTask& operator=(RelayTask&& other) noexcept;
  RelayTask(const RelayTask&) = delete;
  RelayTask& operator=(const RelayTask&) = delete;
  ~RelayTask();

  // Asks the task to stop: this only signals its loop, which then stops the
  // session, the connection and every delivery handler it started (their
  // answers are not sent), and ends with the report Ended "listen stopped"
  // over "the relay task was cancelled". Safe from any thread, and more than
  // once; a task that has already ended keeps its end.
  void abort();

 private:
  std::shared_ptr<Control> control_;
};

struct RelayStart {
  RelayTask task;
  // The only receiver of the task's reports; the last one is Ended, and the
  // queue closes right after it.
  RelayReportReceiver reports;
};

// Starts the relay task on an event loop with a thread of its own: its
// sessions, their readers, writers and timers, the delivery handlers and
// their forwards all run there, so a delivery crosses no thread on its way in
// and out; only its reports cross, through their queue, to whoever reads
// them. `executor` is the runtime that joins the thread when it shuts down
// (see start_loop_thread); the task holds no thread of it. Reports nobody
// reads are dropped. Cannot fail: every failure of the relay ends up in its
// Ended report, whose error is:
//   - its own error, unchanged: Error::refused with the reason "not_found"
//     or "unauthorized";
//   - "listen stopped" over "the relay task was cancelled" when it was
//     aborted;
//   - "listen stopped" over the failure's text when it crashed (an
//     exception that is not an Error).
RelayStart spawn_relay(boost::asio::any_io_executor executor, RelayContext context,
                       RelayTimings timings = {});

}  // namespace morvanta::listen
