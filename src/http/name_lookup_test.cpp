#include "http/name_lookup.hpp"
#include "http/name_lookup_testing.hpp"

#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "testutil/gated_context.hpp"
#include "testutil/run.hpp"

// The test program's own getaddrinfo, in place of the C library's: a name
// ending in ".held.test" is held until the test lets it go, as by a name
// server that does not answer, and then is not found; one ending in
// ".flaky.test" is 127.0.0.1, but fails while the test says so; every other
// name goes on to the C library.
namespace {

std::mutex failing_mutex;
std::set<std::string> failing_names;  // guarded by failing_mutex

void set_failing(const std::string& name, bool failing) {
  std::lock_guard lock(failing_mutex);
  if (failing) {
    failing_names.insert(name);
  } else {
    failing_names.erase(name);
  }
}

std::mutex held_mutex;
std::condition_variable held_released;
std::set<std::string> held_names;  // guarded by held_mutex

void hold(const std::string& name) {
  std::lock_guard lock(held_mutex);
  held_names.insert(name);
}

void release(const std::string& name) {
  std::lock_guard lock(held_mutex);
  held_names.erase(name);
  held_released.notify_all();
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  if (node != nullptr && std::string_view(node).ends_with(".held.test")) {
    std::unique_lock lock(held_mutex);
    held_released.wait(lock, [&] { return held_names.count(node) == 0; });
    return EAI_NONAME;
  }
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::string_view(node).ends_with(".flaky.test")) {
    {
      std::lock_guard lock(failing_mutex);
      if (failing_names.count(node) != 0) return EAI_FAIL;
    }
    return real("127.0.0.1", service, hints, result);
  }
  return real(node, service, hints, result);
}

// And its own pthread_create, which fails while `refuse_threads` is set, as
// on a system that has no thread left to give.
namespace {
std::atomic<bool> refuse_threads{false};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (refuse_threads.load()) return EAGAIN;
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attributes, start, argument);
}

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<std::tuple<boost::system::error_code, ResolvedEndpoints>> lookup(std::string host,
                                                                                  std::uint16_t port) {
  co_return co_await async_lookup_name(std::move(host), port, use_tuple);
}

// The lookup, or nothing when `limit` has passed first.
asio::awaitable<std::optional<LookedUp>> lookup_within(std::string host,
                                                       std::chrono::milliseconds limit) {
  return lookup_name_until(std::move(host), 80, Clock::now() + limit);
}

TEST(NameLookup, AddressesNeedNoThreadAndNamesAreLookedUp) {
  struct Case {
    const char* host;
    const char* address;  // one of those found; empty: none
    bool thread;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", false},
      {"::1", "::1", false},
      {"localhost", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto threads = detail::name_lookup_threads_started();
    auto [error, endpoints] = test::run_to_end(lookup(c.host, 8080));
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(endpoints.empty());
    for (const auto& endpoint : endpoints) {
      EXPECT_EQ(endpoint.port(), 8080);
      EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    }
    if (*c.address != '\0') {
      EXPECT_EQ(endpoints.front().address().to_string(), c.address);
    }
    EXPECT_EQ(detail::name_lookup_threads_started() - threads, c.thread ? 1u : 0u);
  }
}

TEST(NameLookup, AFailedLookupGivesTheResolversError) {
  const std::string name = "failed.held.test";
  auto [error, endpoints] = test::run_to_end(lookup(name, 80));
  EXPECT_EQ(error, asio::error::host_not_found);
  EXPECT_TRUE(endpoints.empty());
}

TEST(NameLookup, AWaitGivenUpEndsAtOnceAndTheLookupIsSharedMeanwhile) {
  const std::string name = "given-up.held.test";
  hold(name);
  const auto threads = detail::name_lookup_threads_started();
  const auto start = Clock::now();
  EXPECT_FALSE(test::run_to_end(lookup_within(name, 50ms)));
  EXPECT_FALSE(test::run_to_end(lookup_within(name, 50ms)));
  EXPECT_LT(Clock::now() - start, 2s);
  // Both waits joined the one lookup, which still runs.
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);

  // A wait for it gets its result when it ends.
  asio::io_context ctx;
  std::optional<boost::system::error_code> result;
  asio::co_spawn(ctx, lookup(name, 80), [&](std::exception_ptr, auto found) { result = std::get<0>(found); });
  ctx.run_for(20ms);
  EXPECT_FALSE(result);
  release(name);
  ctx.run_for(5s);
  EXPECT_EQ(result, asio::error::host_not_found);
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
}

TEST(NameLookup, ALoopThatGoesDropsItsWaitersWithoutWaitingForTheLookup) {
  const std::string name = "dropped.held.test";
  hold(name);
  auto held = std::make_shared<int>(0);
  const auto start = Clock::now();
  {
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [](std::string host, std::shared_ptr<int> /*kept*/) -> asio::awaitable<void> {
          co_await async_lookup_name(std::move(host), 80, use_tuple);
          ADD_FAILURE() << "the wait ran on after its loop went";
        }(name, held),
        asio::detached);
    ctx.run_for(20ms);
    EXPECT_EQ(held.use_count(), 2);
  }
  // The waiting task went with its loop, and nothing waited for the lookup.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_LT(Clock::now() - start, 2s);
  release(name);
}

// A lookup that ends while its waiter's context shuts down: the shutdown
// waits until the handler is queued, so the lookup's thread never posts into
// a context already gone.
TEST(NameLookup, AContextThatShutsDownAsItsLookupEndsWaitsForThePost) {
  const std::string name = "shut-down.held.test";
  hold(name);
  test::GatedContext context;
  async_lookup_name(name, 80,
                    asio::bind_executor(context.executor(),
                                        [](boost::system::error_code, ResolvedEndpoints) {}));
  release(name);  // the lookup's thread ends, posting to the context
  EXPECT_TRUE(context.wait_for_post(10s));
  auto shut = std::async(std::launch::async, [&] { context.shut_down(); });
  EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout);  // held by the post under way
  context.open();
  shut.get();
  EXPECT_FALSE(context.posted_after_shutdown());
}

// Contexts that end while their lookups finish, several waits each: nothing
// is posted into a context already gone (ASan and ThreadSanitizer watch).
TEST(NameLookup, ContextsEndWhileTheirLookupsFinish) {
  for (int round = 0; round < 300; ++round) {
    const std::string name = "ending-" + std::to_string(round) + ".held.test";
    hold(name);
    auto ctx = std::make_unique<asio::io_context>();
    for (int i = 0; i < 3; ++i) asio::co_spawn(*ctx, lookup(name, 80), asio::detached);
    ctx->poll();  // every wait registered
    std::thread ending([&] { release(name); });
    ctx.reset();
    ending.join();
  }
}

// A lookup whose thread cannot start fails with the reason, leaves the
// caller's signal mask as it was, and leaves nothing behind: the next lookup
// of the name starts afresh.
TEST(NameLookup, AThreadThatCannotStartFailsTheLookupAndKeepsTheSignalMask) {
  const std::string name = "no-thread.held.test";
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  refuse_threads = true;
  auto [error, endpoints] = test::run_to_end(lookup(name, 80));
  refuse_threads = false;
  EXPECT_EQ(error.value(), EAGAIN) << error.message();
  EXPECT_TRUE(endpoints.empty());
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
  }

  const auto threads = detail::name_lookup_threads_started();
  auto [later, none] = test::run_to_end(lookup(name, 80));
  EXPECT_EQ(later, asio::error::host_not_found);
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
}

// A lookup raced against a deadline, cancelled while it waits: it ends at
// once with operation_aborted, and the lookup runs on.
TEST(NameLookup, ALookupWithADeadlineCancelledEndsAtOnce) {
  const std::string name = "cancelled.held.test";
  hold(name);
  asio::io_context ctx;
  asio::cancellation_signal cancel;
  std::optional<std::optional<LookedUp>> result;
  asio::co_spawn(ctx, lookup_name_until(name, 80, Clock::now() + 10s),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure, auto found) {
                   EXPECT_FALSE(failure);
                   result = std::move(found);
                 }));
  ctx.run_for(20ms);
  EXPECT_FALSE(result);
  const auto start = Clock::now();
  cancel.emit(asio::cancellation_type::terminal);
  ctx.run_for(2s);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->error, asio::error::operation_aborted);
  EXPECT_LT(Clock::now() - start, 2s);
  release(name);
}

// What a name resolved to is kept: while fresh it needs no lookup (for any
// port); after that a lookup that fails gives the answer kept, while it is
// kept; a name sent to be looked up again is looked up at its next use.
TEST(KeptNames, ANameIsLookedUpOnceWhileItsAnswerIsFresh) {
  KeptNames names;
  const auto threads = detail::name_lookup_threads_started();
  const auto first = test::run_to_end(names.look_up_until("fresh.flaky.test", 80, Clock::now() + 10s));
  const auto second = test::run_to_end(names.look_up_until("fresh.flaky.test", 81, Clock::now() + 10s));
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first->error);
  EXPECT_FALSE(first->kept);
  ASSERT_FALSE(second->error);
  EXPECT_TRUE(second->kept);
  ASSERT_EQ(second->endpoints.size(), 1u);
  EXPECT_EQ(second->endpoints[0], asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 81));
}

TEST(KeptNames, ALookupThatFailsGivesTheAnswerKept) {
  struct Case {
    std::chrono::milliseconds kept_for;
    bool answered;
  };
  for (const Case& c : {Case{60s, true}, Case{0ms, false}}) {
    SCOPED_TRACE(c.kept_for.count());
    const std::string name = "failing.flaky.test";
    KeptNames names(0ms, c.kept_for);  // never fresh: each wait looks the name up
    const auto first = test::run_to_end(names.look_up_until(name, 80, Clock::now() + 10s));
    ASSERT_TRUE(first && !first->error);
    set_failing(name, true);
    const auto threads = detail::name_lookup_threads_started();
    const auto second = test::run_to_end(names.look_up_until(name, 80, Clock::now() + 10s));
    set_failing(name, false);
    EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
    ASSERT_TRUE(second);
    if (c.answered) {
      EXPECT_FALSE(second->error) << second->error.message();
      EXPECT_TRUE(second->kept);
      EXPECT_EQ(second->endpoints, first->endpoints);
    } else {
      EXPECT_EQ(second->error, asio::error::no_recovery);
    }
  }
}

TEST(KeptNames, ANameSentToBeLookedUpAgainIsLookedUpAgain) {
  KeptNames names;
  const std::string name = "again.flaky.test";
  const auto threads = detail::name_lookup_threads_started();
  ASSERT_TRUE(test::run_to_end(names.look_up_until(name, 80, Clock::now() + 10s)));
  names.look_up_again(name);
  const auto again = test::run_to_end(names.look_up_until(name, 80, Clock::now() + 10s));
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 2u);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->kept);
}

// A name sent to be looked up again (one of its ports refused) is looked
// up at its next use, fresh or not, and its kept answer still stands in for
// that lookup when it fails.
TEST(KeptNames, ANameSentToBeLookedUpAgainKeepsItsAnswerForALookupThatFails) {
  KeptNames names;
  const std::string name = "kept-again.flaky.test";
  const auto first = test::run_to_end(names.look_up_until(name, 80, Clock::now() + 10s));
  ASSERT_TRUE(first && !first->error);
  names.look_up_again(name);
  set_failing(name, true);
  const auto threads = detail::name_lookup_threads_started();
  const auto second = test::run_to_end(names.look_up_until(name, 81, Clock::now() + 10s));
  set_failing(name, false);
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->error) << second->error.message();
  EXPECT_TRUE(second->kept);
  ASSERT_EQ(second->endpoints.size(), 1u);
  EXPECT_EQ(second->endpoints[0], asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 81));
}

}  // namespace
}  // namespace morvanta
