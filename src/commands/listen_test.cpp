#include "commands/listen.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A relay task that keeps failing to connect (nothing listens on its port)
// and reports each failure at once.
listen::RelayStart failing_relay(asio::thread_pool& pool) {
  asio::io_context probe_io;
  asio::ip::tcp::acceptor probe(probe_io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string server = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  listen::RelayTimings timings;
  timings.first_backoff = 1ms;
  timings.max_backoff = 2ms;
  return listen::spawn_relay(pool.get_executor(),
                             listen::RelayContext{server_config(server), {}, "dst_1", "tok"},
                             timings);
}

ListenSelectOutput select(asio::thread_pool& pool, CtrlCWatch& interrupts,
                          listen::RelayStart& relay) {
  // On a strand, as the command runs: the wait cancels its losers from the
  // winner's thread.
  return asio::co_spawn(asio::make_strand(pool), listen_select(interrupts, relay.task, relay.events),
                        asio::use_future)
      .get();
}

template <class Alternative>
bool is(const ListenSelectOutput& out) {
  return std::holds_alternative<Alternative>(out.value);
}

TEST(ListenSelect, GivesTheRelaysReports) {
  asio::thread_pool pool(2);
  CtrlCWatch interrupts(pool.get_executor());
  listen::RelayStart relay = failing_relay(pool);
  const ListenSelectOutput out = select(pool, interrupts, relay);
  ASSERT_TRUE(is<ListenSelectOutput::Report>(out));
  const auto& event = std::get<ListenSelectOutput::Report>(out.value).event;
  EXPECT_TRUE(std::holds_alternative<listen::RelayEvent::Reconnecting>(event.value));
  relay.task.abort();
}

TEST(ListenSelect, ACtrlCAmongReportsIsKeptUntilItIsTaken) {
  asio::thread_pool pool(2);
  CtrlCWatch interrupts(pool.get_executor());
  listen::RelayStart relay = failing_relay(pool);
  // Reports keep coming, so many waits lose the race to one; the press
  // must still come through, and only once.
  std::raise(SIGINT);
  int interrupted = 0;
  for (int turn = 0; turn < 200 && interrupted == 0; ++turn) {
    if (is<ListenSelectOutput::Interrupted>(select(pool, interrupts, relay))) ++interrupted;
  }
  EXPECT_EQ(interrupted, 1);
  relay.task.abort();
}

TEST(ListenSelect, TheEndOfTheTaskComesAfterItsQueueHasClosed) {
  asio::thread_pool pool(2);
  CtrlCWatch interrupts(pool.get_executor());
  listen::RelayStart relay = failing_relay(pool);
  relay.task.abort();
  std::optional<std::string> ended;
  for (int turn = 0; turn < 10'000 && !ended; ++turn) {
    ListenSelectOutput out = select(pool, interrupts, relay);
    if (auto* end = std::get_if<ListenSelectOutput::TaskEnded>(&out.value)) ended = end->result.what();
  }
  EXPECT_EQ(ended, "listen stopped: the relay task was cancelled");
  // The closed queue stays out of the wait: the next one is the end again.
  EXPECT_TRUE(relay.events.closed());
  EXPECT_TRUE(is<ListenSelectOutput::TaskEnded>(select(pool, interrupts, relay)));
}

TEST(FinishAfterView, ARunningTaskIsAbortedAndAnEndedOneGivesItsResult) {
  asio::thread_pool pool(2);
  listen::RelayStart relay = failing_relay(pool);
  asio::co_spawn(pool, finish_after_view(relay.task), asio::use_future).get();
  while (asio::co_spawn(pool, relay.events.receive(), asio::use_future).get()) {
  }
  // The queue closes as the task's frame goes; the task counts as ended a
  // moment later.
  asio::co_spawn(pool, [&]() -> asio::awaitable<void> { co_await relay.task.async_wait(); },
                 asio::use_future)
      .get();
  ASSERT_TRUE(relay.task.finished());
  try {
    asio::co_spawn(pool, finish_after_view(relay.task), asio::use_future).get();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "listen stopped: the relay task was cancelled");
  }
}

}  // namespace
}  // namespace morvanta
