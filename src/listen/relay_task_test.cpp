/*
 * Checks the relay task's back-off and its end purely through the reports it sends, using a server
 * address that refuses connections so that sessions fail without any relay service. The task works
 * on a loop thread of its own, while the test waits for its reports on `ctx`. Both tests finish by
 * reading until the queue closes, so they see the stream's whole tail.
 */
#include "listen/relay_task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "testutil/builders.hpp"
#include "testutil/ports.hpp"
#include "testutil/run.hpp"

namespace morvanta::listen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A loopback URL that nothing listens on.
std::string refused_server() {
  return "http://127.0.0.1:" + std::to_string(test::unused_port());
}

TEST(RelayTask, ServerDownBacksOffDoublingToTheCapAndAbortEndsIt) {
  asio::io_context ctx;
  std::string server = refused_server();
  auto [task, events] = spawn_relay(ctx.get_executor(),
                                    RelayContext{server_config(server), {}, "des_1", "tok"},
                                    test::fast_relay_timings());
  std::vector<long> delays;
  for (int i = 0; i < 7; ++i) {
    auto event = test::run_to_end(ctx, events.receive());
    ASSERT_TRUE(event);
    auto* reconnecting = std::get_if<RelayReport::Reconnecting>(&event->value);
    ASSERT_NE(reconnecting, nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix check; what follows
    // is the connection error's own text.
    EXPECT_EQ(reconnecting->message.rfind("could not connect to " + server + "/: ", 0), 0u)
        << reconnecting->message;
    delays.push_back(static_cast<long>(reconnecting->delay.count()));
  }
  // The delay doubles from 1 ms. After 16 it would be 32, which the cap cuts to 30, and the
  // seventh report shows that it stays there.
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));

  // The end is the last report, and the queue closes right after it.
  task.abort();
  // abort only posts to the task's loop, so another Reconnecting may still arrive before Ended.
  // Keeping the latest report leaves the final one once the queue closes.
  std::optional<RelayReport> last;
  while (auto event = test::run_to_end(ctx, events.receive())) last = std::move(event);
  ASSERT_TRUE(last);
  auto* ended = std::get_if<RelayReport::Ended>(&last->value);
  ASSERT_NE(ended, nullptr);
  EXPECT_STREQ(ended->error.what(), "listen stopped: the relay task was cancelled");
  EXPECT_TRUE(events.closed());
}

TEST(RelayTask, AbortingMoreThanOnceOrAfterTheEndKeepsTheFirstEnd) {
  asio::io_context ctx;
  auto [task, events] = spawn_relay(ctx.get_executor(),
                                    RelayContext{server_config(refused_server()), {}, "des_1", "tok"},
                                    test::fast_relay_timings());
  task.abort();
  // This posts a second handler, which finds the task already aborted or ended and returns without
  // emitting the signal again.
  task.abort();
  std::vector<std::string> ends;
  while (auto event = test::run_to_end(ctx, events.receive())) {
    if (auto* ended = std::get_if<RelayReport::Ended>(&event->value)) ends.push_back(ended->error.what());
  }
  task.abort();
  EXPECT_EQ(ends, (std::vector<std::string>{"listen stopped: the relay task was cancelled"}));
}

}  // namespace
}  // namespace morvanta::listen
