#include "platform/unbounded_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "testutil/gated_context.hpp"
#include "testutil/run.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(UnboundedChannel, TakesValuesInOrderAndClosesWhenTheLastSenderGoes) {
  asio::io_context ctx;
  auto [sender, receiver] = make_unbounded_channel<int>();
  auto copy = sender;
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(copy.send(2));
  sender.reset();
  EXPECT_FALSE(receiver.closed());  // one sender left
  copy.send(3);
  copy.reset();
  EXPECT_FALSE(receiver.closed());  // values still queued

  std::vector<int> got;
  bool ended = false;
  test::run_to_end(ctx, [&]() -> asio::awaitable<void> {
    while (auto v = co_await receiver.receive()) got.push_back(*v);
    ended = true;
  }());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(receiver.closed());
}

TEST(UnboundedChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_unbounded_channel<std::string>();
  EXPECT_TRUE(sender.send("taken"));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("dropped"));
}

TEST(UnboundedChannel, AWaitingReceiverWakesWhenTheLastSenderGoes) {
  asio::io_context ctx;
  auto [sender, receiver] = make_unbounded_channel<int>();
  asio::steady_timer timer(ctx, 10ms);
  timer.async_wait([&](auto) { sender.reset(); });
  EXPECT_EQ(test::run_to_end(ctx, receiver.receive()), std::nullopt);
}

// Many threads send at once while the receiver keeps racing its wait
// against a timer: every value arrives once, each sender's in its order.
TEST(UnboundedChannel, LosesNothingUnderABurstFromManyThreads) {
  using namespace asio::experimental::awaitable_operators;
  constexpr int producers = 8;
  constexpr int each = 5000;
  asio::thread_pool pool(4);
  auto [sender, receiver] = make_unbounded_channel<std::pair<int, int>>();

  auto receive_all = [&]() -> asio::awaitable<std::vector<std::vector<int>>> {
    std::vector<std::vector<int>> seen(producers);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      while (auto v = receiver.try_receive()) seen[v->first].push_back(v->second);
      if (receiver.closed()) break;
      timer.expires_after(std::chrono::microseconds(50));
      co_await (receiver.async_wait(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    }
    co_return seen;
  };
  auto result = asio::co_spawn(asio::make_strand(pool), receive_all(), asio::use_future);

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, s = sender] {
      for (int i = 0; i < each; ++i) ASSERT_TRUE(s.send({p, i}));
    });
  }
  sender.reset();
  for (auto& t : threads) t.join();

  auto seen = result.get();
  for (int p = 0; p < producers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(each)) << "producer " << p;
    for (int i = 0; i < each; ++i) ASSERT_EQ(seen[p][i], i);
  }
  pool.join();
}

// Delivery to a function: what was queued first, then each value inside
// its send, in order; the end once, when the last sender goes; nothing
// after the receiver is dropped.
TEST(UnboundedChannel, DeliversToAFunctionInOrderAndTellsTheEndOnce) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  auto copy = sender;
  sender.send(1);
  std::vector<int> got;
  int ends = 0;
  receiver.deliver_to([&](int v) { got.push_back(v); }, [&] { ++ends; });
  EXPECT_EQ(got, (std::vector<int>{1}));
  EXPECT_TRUE(sender.send(2));
  EXPECT_TRUE(copy.send(3));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  sender.reset();
  EXPECT_EQ(ends, 0);  // one sender left
  copy.reset();
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(receiver.closed());

  auto [late, gone] = make_unbounded_channel<int>();
  late.send(4);
  late.reset();
  got.clear();
  gone.deliver_to([&](int v) { got.push_back(v); }, [&] { ++ends; });
  EXPECT_EQ(got, (std::vector<int>{4}));
  EXPECT_EQ(ends, 2);  // already closed: told at once

  auto [after, dropped] = make_unbounded_channel<int>();
  dropped.deliver_to([&](int v) { got.push_back(v); }, [&] { ++ends; });
  { auto end = std::move(dropped); }
  EXPECT_FALSE(after.send(5));
  after.reset();
  EXPECT_EQ(got, (std::vector<int>{4}));
  EXPECT_EQ(ends, 2);
}

TEST(UnboundedChannel, ACancelledWaitTakesNothing) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context ctx;
  auto [sender, receiver] = make_unbounded_channel<int>();
  const std::optional<int> after = test::run_to_end(ctx, [&]() -> asio::awaitable<std::optional<int>> {
    asio::steady_timer timer(ctx, 5ms);
    auto which = co_await (receiver.async_wait(asio::use_awaitable) ||
                           timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(which.index(), 1u);  // the timer won; the wait was cancelled
    sender.send(7);
    co_return co_await receiver.receive();
  }());
  EXPECT_EQ(after, 7);
}

// A context whose executors only queue what they are given, for the test to
// run, and count the work their tracked copies keep.
class QueueContext : public asio::execution_context {
 public:
  template <bool Tracked>
  class Executor {
   public:
    explicit Executor(QueueContext& context) noexcept : context_(&context) { start(); }
    Executor(const Executor& other) noexcept : context_(other.context_) { start(); }
    Executor& operator=(const Executor&) = delete;
    ~Executor() {
      if (Tracked) --context_->work;
    }

    QueueContext& query(asio::execution::context_t) const noexcept { return *context_; }
    Executor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    Executor<true> require(asio::execution::outstanding_work_t::tracked_t) const noexcept {
      return Executor<true>(*context_);
    }
    Executor<false> require(asio::execution::outstanding_work_t::untracked_t) const noexcept {
      return Executor<false>(*context_);
    }
    template <class F>
    void execute(F f) const {
      auto held = std::make_shared<F>(std::move(f));
      context_->queued.push_back([held] { (*held)(); });
    }
    friend bool operator==(const Executor& a, const Executor& b) noexcept {
      return a.context_ == b.context_;
    }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

   private:
    void start() {
      if (Tracked) ++context_->work;
    }
    QueueContext* context_;
  };

  // Runs what is queued; each function goes, with what it holds, once it has run.
  void run() {
    while (!queued.empty()) {
      auto f = std::move(queued.front());
      queued.pop_front();
      f();
    }
  }

  std::deque<std::function<void()>> queued;
  int work = 0;
};

// Whoever wakes a waiting receiver, often another thread, hands the
// receiver's context its handler and the work that kept it busy together,
// and touches that context no more: the context may run the handler at once
// and be gone (a private loop that runs until one task has ended).
TEST(UnboundedChannel, AWakeHandsTheWaitsWorkOverWithItsHandler) {
  QueueContext context;
  auto [sender, receiver] = make_unbounded_channel<int>();
  bool woken = false;
  receiver.async_wait(asio::bind_executor(QueueContext::Executor<false>(context),
                                          [&](boost::system::error_code ec) {
                                            EXPECT_FALSE(ec);
                                            woken = true;
                                          }));
  EXPECT_EQ(context.work, 1);  // the wait keeps its context busy
  std::thread([&sender = sender] { sender.send(1); }).join();
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_FALSE(woken);
  EXPECT_EQ(context.work, 1);  // still held, by the queued handler
  context.run();
  EXPECT_TRUE(woken);
  EXPECT_EQ(context.work, 0);
}

// The waiting task sits in the queue, not in the runtime; it must still go
// when the runtime does, though its queue lives on.
TEST(UnboundedChannel, AWaitPendingWhenTheRuntimeShutsDownIsFreedWithIt) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  std::weak_ptr<int> task_state;
  {
    asio::io_context ctx;
    auto held = std::make_shared<int>(1);
    task_state = held;
    auto wait = [](UnboundedReceiver<int> r, std::shared_ptr<int>) -> asio::awaitable<void> {
      co_await r.receive();
    };
    asio::co_spawn(ctx, wait(std::move(receiver), std::move(held)), asio::detached);
    ctx.run_for(20ms);
    EXPECT_FALSE(task_state.expired());  // still waiting
  }
  EXPECT_TRUE(task_state.expired());
  EXPECT_FALSE(sender.send(1));  // the receiver went with the task
}

// A wake from another thread that is still posting when the receiver's
// context shuts down holds that shutdown until the handler is queued: the
// context never goes while a thread may still post into it.
TEST(UnboundedChannel, AContextThatShutsDownDuringAWakeWaitsForItsPost) {
  test::GatedContext context;
  auto [sender, receiver] = make_unbounded_channel<int>();
  receiver.async_wait(asio::bind_executor(context.executor(), [](boost::system::error_code) {}));
  std::thread waking([&sender = sender] { sender.send(1); });
  EXPECT_TRUE(context.wait_for_post(10s));
  auto shut = std::async(std::launch::async, [&] { context.shut_down(); });
  EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout);  // held by the post under way
  context.open();
  waking.join();
  shut.get();
  EXPECT_FALSE(context.posted_after_shutdown());
}

// Contexts that end while other threads wake their receivers: nothing is
// posted into a context already gone (ASan and ThreadSanitizer watch).
TEST(UnboundedChannel, ContextsEndWhileOtherThreadsWakeTheirReceivers) {
  for (int round = 0; round < 300; ++round) {
    auto [sender, receiver] = make_unbounded_channel<int>();
    auto ctx = std::make_unique<asio::io_context>();
    asio::co_spawn(
        *ctx,
        [](UnboundedReceiver<int> r) -> asio::awaitable<void> { co_await r.async_wait(); }(
            std::move(receiver)),
        asio::detached);
    ctx->poll();  // waiting now
    std::thread waking([&sender = sender] { sender.send(1); });
    ctx.reset();
    waking.join();
  }
}

}  // namespace
}  // namespace morvanta
