#include "commands/listen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "testutil/ports.hpp"
#include "testutil/ignored_signal.hpp"
#include "testutil/run.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A relay task that keeps failing to connect (nothing listens on its port)
// and reports each failure at once.
listen::RelayStart failing_relay(const asio::any_io_executor& runtime) {
  const std::string server = "http://127.0.0.1:" + std::to_string(test::unused_port());
  listen::RelayTimings timings;
  timings.first_backoff = 1ms;
  timings.max_backoff = 2ms;
  return listen::spawn_relay(runtime, listen::RelayContext{server_config(server), {}, "dst_1", "tok"},
                             timings);
}

TEST(PlainLineLoop, CtrlCEndsItWithSuccessWhileTheRelayRuns) {
  const test::DefaultAtEntry heard(SIGINT);
  asio::io_context ctx;
  CtrlCWatch interrupts(ctx.get_executor());
  listen::RelayStart relay = failing_relay(ctx.get_executor());
  listen::ListenContext context;
  std::raise(SIGINT);
  test::run_to_end(ctx, plain_line_loop(context, std::move(relay.reports), interrupts));
  relay.task.abort();
}

TEST(PlainLineLoop, TheEndOfTheTaskEndsItWithTheTasksResult) {
  asio::io_context ctx;
  CtrlCWatch interrupts(ctx.get_executor());
  listen::RelayStart relay = failing_relay(ctx.get_executor());
  listen::ListenContext context;
  relay.task.abort();
  try {
    test::run_to_end(ctx, plain_line_loop(context, std::move(relay.reports), interrupts));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "listen stopped: the relay task was cancelled");
  }
}

}  // namespace
}  // namespace morvanta
