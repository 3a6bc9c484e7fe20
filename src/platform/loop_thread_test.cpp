#include "platform/loop_thread.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

// Holds `held` while it waits for an hour, once `waiting` is told; sets
// `finished` if the hour ever ends.
asio::awaitable<void> wait_an_hour(std::shared_ptr<int> /*held*/, std::promise<void>& waiting,
                                   std::atomic<bool>& finished) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  waiting.set_value();
  co_await timer.async_wait(asio::use_awaitable);
  finished = true;
}

// Starts a loop with no thread left to the user (ulimit -u 0), as nobody when
// run as root, whom the limit does not bind; writes the error and ends with
// status 0 when it fails as it should.
[[noreturn]] void start_with_no_thread_left() {
  constexpr uid_t nobody = 65534;
  if (::geteuid() == 0 && ::setuid(nobody) != 0) std::_Exit(2);
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
  try {
    LoopThread loop;
  } catch (const Error& e) {
    std::fputs(e.what(), stderr);
    std::_Exit(0);
  }
  std::_Exit(4);
}

// A thread that the system will not start is the program's error, saying
// what failed.
TEST(LoopThread, OneThatCannotStartIsAnErrorThatSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_with_no_thread_left(), ::testing::ExitedWithCode(0),
              "^could not start a thread: Resource temporarily unavailable$");
}

TEST(LoopThread, RunsItsWorkOnAThreadOfItsOwnAndEndsWhenItIsDone) {
  asio::thread_pool runtime(1);
  std::promise<std::thread::id> ran;
  start_loop_thread(runtime.get_executor(), [&](asio::io_context::executor_type loop) {
    asio::post(loop, [&] { ran.set_value(std::this_thread::get_id()); });
  });
  const std::thread::id loop_thread = ran.get_future().get();
  EXPECT_NE(loop_thread, std::this_thread::get_id());
  runtime.join();
}

// Whatever holds the work's last reference lets it go on the loop's own
// thread; the thread is joined by the runtime, never by itself.
TEST(LoopThread, TheLastReferenceMayGoOnTheLoopsThread) {
  struct Probe {
    std::atomic<bool>* gone;
    ~Probe() { *gone = true; }
  };
  std::atomic<bool> gone{false};
  {
    asio::thread_pool runtime(1);
    auto probe = std::make_shared<Probe>(Probe{&gone});
    start_loop_thread(runtime.get_executor(), [&](asio::io_context::executor_type loop) {
      asio::post(loop, [probe = std::move(probe)] {});
    });
  }
  EXPECT_TRUE(gone);
}

// A loop whose work never ends by itself is stopped and its thread joined
// when the runtime shuts down; what it still held goes with it, unfinished.
TEST(LoopThread, TheRuntimeStopsAndJoinsALoopThatWouldNotEnd) {
  std::atomic<bool> finished{false};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    asio::io_context runtime;
    std::promise<void> waiting;
    start_loop_thread(runtime.get_executor(), [&](asio::io_context::executor_type loop) {
      asio::co_spawn(loop, wait_an_hour(std::move(held), waiting, finished), asio::detached);
    });
    waiting.get_future().get();
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(finished);
}

// Its owner ends it: with end_when_idle() and join(), once what was queued
// there has run; with the destructor, at once, whatever still waits.
TEST(LoopThread, ItsOwnerLetsItFinishOrStopsIt) {
  int ran = 0;
  {
    LoopThread loop;
    for (int i = 0; i < 100; ++i) asio::post(loop.executor(), [&ran] { ++ran; });
    loop.end_when_idle();
    loop.join();
    EXPECT_EQ(ran, 100);
  }
  std::atomic<bool> finished{false};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    LoopThread loop;
    std::promise<void> waiting;
    asio::co_spawn(loop.executor(), wait_an_hour(std::move(held), waiting, finished),
                   asio::detached);
    waiting.get_future().get();
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace morvanta
