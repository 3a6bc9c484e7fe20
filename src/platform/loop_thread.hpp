// Event loops with a thread of their own, started from a runtime and joined
// when that runtime shuts down.
//
// A task that does all its work on one executor (the relay of `listen`) runs
// fastest on one thread, crossing no thread on its way; it gets an
// `io_context` of its own with a thread that runs it:
//
//   start_loop_thread(runtime, [&](auto loop) { asio::co_spawn(loop, task(), ...); });
//
// The thread runs its loop until nothing is left to do there. Nobody joins
// it on the way: the runtime does, when it shuts down (for the program's
// runtime, before `main` returns), so no runtime thread ever blocks on it and
// no loop thread ever joins itself, whoever drops the last reference to the
// task. At that shutdown each loop is stopped and its thread joined; the
// loop itself, with what is still queued there, is destroyed only when the
// runtime destroys its services, after every service has shut down, so a
// late post to it (an abort from a handle dropped at shutdown) still lands
// in a loop that exists.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

namespace morvanta {

namespace detail {

class LoopThreads final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit LoopThreads(boost::asio::execution_context& context) : service(context) {}
  ~LoopThreads() override {
    // Every thread was joined at shutdown; the loops go now, each destroying
    // what was left queued in it.
    std::vector<std::unique_ptr<Loop>> loops;
    {
      std::lock_guard lock(mutex_);
      loops.swap(loops_);
    }
    for (auto& loop : loops) stop_and_join(*loop);
  }

  // A new loop; `setup` gives it its first work before its thread starts, so
  // that the thread does not find it empty and end at once.
  template <class Setup>
  boost::asio::io_context::executor_type start(Setup&& setup) {
    auto loop = std::make_unique<Loop>();
    const auto executor = loop->context.get_executor();
    std::forward<Setup>(setup)(executor);
    std::lock_guard lock(mutex_);
    Loop& started = *loop;
    loops_.push_back(std::move(loop));
    started.thread = std::thread([&context = started.context] { context.run(); });
    return executor;
  }

 private:
  struct Loop {
    boost::asio::io_context context{1};
    std::thread thread;
  };

  static void stop_and_join(Loop& loop) {
    loop.context.stop();
    if (loop.thread.joinable()) loop.thread.join();
  }

  // Joins outside the lock, so that a loop's last handler may still start a
  // loop of its own; one started that late is joined at destruction.
  void shutdown() override {
    std::vector<Loop*> loops;
    {
      std::lock_guard lock(mutex_);
      for (auto& loop : loops_) loops.push_back(loop.get());
    }
    for (Loop* loop : loops) stop_and_join(*loop);
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace detail

// A new event loop on a thread of its own, joined when the execution context
// that `runtime` belongs to shuts down. `setup(executor)` is called first,
// on the caller's thread, to give the loop its work (a co_spawn); the thread
// ends once the loop has nothing left to do.
template <class Executor, class Setup>
boost::asio::io_context::executor_type start_loop_thread(const Executor& runtime, Setup&& setup) {
  return boost::asio::use_service<detail::LoopThreads>(
             boost::asio::query(runtime, boost::asio::execution::context))
      .start(std::forward<Setup>(setup));
}

}  // namespace morvanta
