#include "http/connect_first.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include "testutil/ports.hpp"
#include "testutil/run.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

tcp::endpoint at(const char* address, std::uint16_t port) {
  return {asio::ip::make_address(address), port};
}

// A listener on [::1] whose accept queue is full: the kernel drops the SYN
// of every further connect, which hangs, as to an address whose route drops
// everything. Beside it, on the same port, 127.0.0.1 takes connections.
class HangingV6 {
 public:
  explicit HangingV6(asio::io_context& ctx) : v6_(ctx), v4_(ctx), filler_(ctx) {
    for (int tries = 0; tries < 20 && !available_; ++tries) available_ = listen();
    if (!available_) return;
    // Backlog 0 holds one connection: once the kernel counts it, the queue
    // is full.
    filler_.connect(v6_.local_endpoint());
    const auto until = Clock::now() + 5s;
    tcp_info info{};
    socklen_t size = sizeof info;
    while (Clock::now() < until) {
      if (::getsockopt(v6_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
          info.tcpi_unacked > info.tcpi_sacked) {
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    available_ = false;
  }

  bool available() const { return available_; }
  std::uint16_t port() const { return v6_.local_endpoint().port(); }

 private:
  bool listen() {
    error_code ec;
    v6_.close(ec);
    v4_.close(ec);
    v6_.open(tcp::v6(), ec);
    if (!ec) v6_.bind(at("::1", 0), ec);
    if (!ec) v6_.listen(0, ec);
    if (!ec) v4_.open(tcp::v4(), ec);
    if (!ec) v4_.bind(at("127.0.0.1", v6_.local_endpoint().port()), ec);
    if (!ec) v4_.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
  }

  tcp::acceptor v6_;
  tcp::acceptor v4_;
  tcp::socket filler_;
  bool available_ = false;
};

TEST(ConnectFirst, TheNextAddressIsTriedWhileTheFirstHangs) {
  asio::io_context ctx;
  HangingV6 target(ctx);
  if (!target.available()) GTEST_SKIP() << "no IPv6 loopback listener with a full queue";
  tcp::socket socket(ctx);
  // Far less than the time a hanging connect takes, far more than the delay.
  const auto connected = test::run_to_end(
      ctx, connect_first(socket, {at("::1", target.port()), at("127.0.0.1", target.port())},
                         Clock::now() + 10s));
  ASSERT_TRUE(connected.has_value()) << "the deadline came first";
  ASSERT_FALSE(*connected) << connected->message();
  EXPECT_EQ(socket.remote_endpoint(), at("127.0.0.1", target.port()));
  // Not inherited by the programs we start.
  EXPECT_NE(::fcntl(socket.native_handle(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ConnectFirst, EveryAddressRefusedGivesTheFailure) {
  asio::io_context ctx;
  const auto port = static_cast<std::uint16_t>(test::unused_port());
  tcp::socket socket(ctx);
  const auto connected = test::run_to_end(
      ctx, connect_first(socket, {at("127.0.0.1", port), at("::1", port)}, Clock::now() + 10s));
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ(*connected, asio::error::connection_refused) << connected->message();
  EXPECT_FALSE(socket.is_open());
}

TEST(ConnectFirst, TheDeadlineEndsItWithNone) {
  asio::io_context ctx;
  HangingV6 target(ctx);
  if (!target.available()) GTEST_SKIP() << "no IPv6 loopback listener with a full queue";
  tcp::socket socket(ctx);
  const auto connected = test::run_to_end(
      ctx, connect_first(socket, {at("::1", target.port())}, Clock::now() + 200ms));
  EXPECT_FALSE(connected.has_value());
  EXPECT_FALSE(socket.is_open());
}

TEST(ConnectFirst, ACancelledWaitEndsWithOperationAborted) {
  asio::io_context ctx;
  HangingV6 target(ctx);
  if (!target.available()) GTEST_SKIP() << "no IPv6 loopback listener with a full queue";
  tcp::socket socket(ctx);
  asio::cancellation_signal cancel;
  std::optional<std::optional<error_code>> result;
  asio::co_spawn(ctx, connect_first(socket, {at("::1", target.port())}, Clock::now() + 30s),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure,
                                                                 std::optional<error_code> connected) {
                   if (failure) std::rethrow_exception(failure);
                   result = connected;
                 }));
  asio::steady_timer soon(ctx, 50ms);
  soon.async_wait([&](error_code) { cancel.emit(asio::cancellation_type::terminal); });
  ctx.run_for(10s);
  ASSERT_TRUE(result.has_value()) << "still connecting";
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, asio::error::operation_aborted);
  EXPECT_FALSE(socket.is_open());
}

TEST(ConnectFirst, TheFamiliesTakeTurnsFromTheFirstAddresssOwn) {
  struct Case {
    std::vector<const char*> given;
    std::vector<const char*> tried;
  };
  const Case cases[] = {
      {{}, {}},
      {{"::1", "::2", "127.0.0.1", "127.0.0.2"}, {"::1", "127.0.0.1", "::2", "127.0.0.2"}},
      {{"127.0.0.1", "::1", "::2", "::3"}, {"127.0.0.1", "::1", "::2", "::3"}},
      {{"127.0.0.1", "127.0.0.2", "::1"}, {"127.0.0.1", "::1", "127.0.0.2"}},
      {{"::1", "::2"}, {"::1", "::2"}},
  };
  for (const Case& c : cases) {
    ResolvedEndpoints given;
    for (const char* address : c.given) given.push_back(at(address, 80));
    std::vector<std::string> tried;
    for (const auto& endpoint : attempt_order(given)) tried.push_back(endpoint.address().to_string());
    EXPECT_EQ(tried, std::vector<std::string>(c.tried.begin(), c.tried.end()));
  }
}

}  // namespace
}  // namespace morvanta
