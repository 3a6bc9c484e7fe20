#include "listen/relay_task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "testutil/ports.hpp"

namespace morvanta::listen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A loopback URL that nothing listens on.
std::string refused_server() {
  return "http://127.0.0.1:" + std::to_string(test::unused_port());
}

RelayTimings fast() {
  RelayTimings t;
  t.connect = 2s;
  t.join = 200ms;
  t.heartbeat = 100ms;
  t.silence = 300ms;
  t.first_backoff = 1ms;
  t.max_backoff = 30ms;
  t.forward = 2s;
  return t;
}

std::optional<RelayReport> next(asio::thread_pool& pool, RelayReportReceiver& events) {
  return asio::co_spawn(pool, events.receive(), asio::use_future).get();
}

std::string result_text(asio::thread_pool& pool, const RelayTask& task) {
  auto text = [](const RelayTask& t) -> asio::awaitable<std::string> {
    Error result = co_await t.async_wait();
    co_return result.what();
  };
  return asio::co_spawn(pool, text(task), asio::use_future).get();
}

TEST(RelayTask, ServerDownBacksOffDoublingToTheCapAndAbortEndsIt) {
  asio::thread_pool pool(2);
  std::string server = refused_server();
  auto [task, events] = spawn_relay(pool.get_executor(),
                                    RelayContext{server_config(server), {}, "des_1", "tok"}, fast());
  std::vector<long> delays;
  for (int i = 0; i < 7; ++i) {
    auto event = next(pool, events);
    ASSERT_TRUE(event);
    auto* reconnecting = std::get_if<RelayReport::Reconnecting>(&event->value);
    ASSERT_NE(reconnecting, nullptr);
    EXPECT_EQ(reconnecting->message.rfind("could not connect to " + server + "/: ", 0), 0u)
        << reconnecting->message;
    delays.push_back(static_cast<long>(reconnecting->delay.count()));
  }
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
  EXPECT_FALSE(task.finished());

  task.abort();
  while (next(pool, events)) {
  }
  EXPECT_TRUE(events.closed());
  EXPECT_EQ(result_text(pool, task), "listen stopped: the relay task was cancelled");
  EXPECT_TRUE(task.finished());
  pool.join();
}

}  // namespace
}  // namespace morvanta::listen
