// An event loop on a thread of its own, and the one way this program owns a
// thread: a `LoopThread` object holds the loop and its thread, and whoever
// holds the object joins the thread when it goes. No thread is detached, and
// none outlives the object that started it, but for one kind: a name
// lookup's, which nothing may wait for (see http/name_lookup.hpp).
//
//   LoopThread screen;                       // an idle loop, running
//   asio::co_spawn(screen.executor(), ...);  // work for it
//   ...                                      // ~LoopThread: stopped and joined
//
// Its owners: the live view's screen (for as long as the view runs), the
// writer of the plain lines (BackgroundOutput), and a runtime for the tasks
// started on it with start_loop_thread (the relay task), which it joins when
// it shuts down, before `main` returns.
#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

#include "platform/error.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta {

// Starts a thread that runs `body`. One that the system will not start (too
// many threads or processes: ulimit -u) is an Error, "could not start a
// thread: Resource temporarily unavailable".
template <class Body>
std::thread start_thread(Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& e) {
    throw Error::from_errno(e.code().value()).context("could not start a thread");
  }
}

class LoopThread {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  // Starts the thread, which runs the loop (idle when there is nothing to
  // do) until end_when_idle() or stop(). Throws Error when the thread cannot
  // start (see start_thread).
  LoopThread() : LoopThread([](executor_type) {}) {}
  // `setup(executor)` runs first, on the caller's thread, before the loop's
  // thread starts: what it posts or spawns there is the loop's first work.
  template <class Setup>
  explicit LoopThread(Setup&& setup) {
    std::forward<Setup>(setup)(executor());
    thread_ = start_thread([this] { context_.run(); });
  }
  // Stops the loop and joins its thread (see stop()); the loop then goes with
  // whatever is still queued in it, unrun.
  ~LoopThread() { stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  executor_type executor() noexcept { return context_.get_executor(); }

  // From now on the loop ends by itself once nothing is left to do there. It
  // does not wait for that; join() does.
  void end_when_idle() noexcept { work_.reset(); }

  // Waits for the thread to end: after end_when_idle(), once the loop has
  // nothing left to do. Never from the loop's own thread.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // Stops the loop where it is (a handler that runs now finishes first) and
  // joins its thread. More than once is harmless.
  void stop() {
    context_.stop();
    join();
  }

 private:
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<executor_type> work_{context_.get_executor()};
  std::thread thread_;
};

namespace detail {

// The loops a runtime owns (see start_loop_thread).
class LoopThreads final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit LoopThreads(boost::asio::execution_context& context) : service(context) {}
  // Every thread was joined at shutdown (one started later is joined here);
  // the loops go now, each destroying what was left queued in it.
  ~LoopThreads() override {
    std::vector<std::unique_ptr<LoopThread>> loops;
    {
      MutexLock lock(mutex_);
      loops.swap(loops_);
    }
    loops.clear();
  }

  template <class Setup>
  LoopThread::executor_type start(Setup&& setup) {
    auto loop = std::make_unique<LoopThread>(std::forward<Setup>(setup));
    loop->end_when_idle();
    const LoopThread::executor_type executor = loop->executor();
    MutexLock lock(mutex_);
    loops_.push_back(std::move(loop));
    return executor;
  }

 private:
  // Stops and joins every loop, outside the lock, so that a loop's last
  // handler may still start a loop of its own. The loops themselves stay
  // until the runtime destroys its services, after every service has shut
  // down, so that a late post to one (an abort from a handle dropped at
  // shutdown) still lands in a loop that exists.
  void shutdown() override {
    std::vector<LoopThread*> loops;
    {
      MutexLock lock(mutex_);
      for (auto& loop : loops_) loops.push_back(loop.get());
    }
    for (LoopThread* loop : loops) loop->stop();
  }

  Mutex mutex_;
  std::vector<std::unique_ptr<LoopThread>> loops_ GUARDED_BY(mutex_);
};

}  // namespace detail

// A LoopThread owned by the execution context that `runtime` belongs to: a
// task that does all its work on one executor (the relay of `listen`) runs
// fastest on one thread, crossing no thread on its way, and gets a loop of
// its own this way:
//
//   start_loop_thread(runtime, [&](auto loop) { asio::co_spawn(loop, task(), ...); });
//
// `setup(executor)` gives the loop its work before its thread starts; the
// thread ends once the loop has nothing left to do. Nobody joins it on the
// way: the runtime does, when it shuts down (for the program's runtime,
// before `main` returns), so no runtime thread ever blocks on it and no loop
// thread ever joins itself, whoever drops the last reference to the task. At
// that shutdown a loop still running is stopped, and what it still held goes
// with it, unfinished.
template <class Executor, class Setup>
LoopThread::executor_type start_loop_thread(const Executor& runtime, Setup&& setup) {
  return boost::asio::use_service<detail::LoopThreads>(
             boost::asio::query(runtime, boost::asio::execution::context))
      .start(std::forward<Setup>(setup));
}

}  // namespace morvanta
