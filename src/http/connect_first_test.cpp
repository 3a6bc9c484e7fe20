#include "http/connect_first.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include "testutil/hanging_listener.hpp"
#include "testutil/ports.hpp"
#include "testutil/run.hpp"

// The test program's own socket(), in place of the C library's: it fails
// with EMFILE for the family `no_sockets_of` names, as in a process that has
// used up its descriptors, and goes on to the C library otherwise.
namespace {
std::atomic<int> no_sockets_of{AF_UNSPEC};
}  // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Real = int (*)(int, int, int);
  if (domain != AF_UNSPEC && domain == no_sockets_of.load()) {
    errno = EMFILE;
    return -1;
  }
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "socket"));
  return real(domain, type, protocol);
}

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

using test::HangingV6;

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

// Sockets of one family fail for as long as it lives.
struct NoSocketsOf {
  explicit NoSocketsOf(int family) { no_sockets_of.store(family); }
  ~NoSocketsOf() { no_sockets_of.store(AF_UNSPEC); }
  NoSocketsOf(const NoSocketsOf&) = delete;
  NoSocketsOf& operator=(const NoSocketsOf&) = delete;
};

struct CauseCase {
  const char* name;
  // In the resolver's order. With `hanging`, ::1 hangs and 127.0.0.1
  // refuses; without, both refuse. 224.0.0.1 is unreachable (no TCP to a
  // multicast address).
  std::vector<const char*> addresses;
  bool hanging;
  bool no_v4_sockets;  // an IPv4 socket cannot be opened (EMFILE)
  std::optional<error_code> expected;  // none: the deadline, with nothing more telling
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

class ConnectFirstCause : public ::testing::TestWithParam<CauseCase> {};

// When no address takes the connection, the race ends on its most telling
// failure: one of ours (no descriptor) over a refusal, a refusal over a
// deadline with an attempt still hanging, and that over an address that
// cannot be reached from here. Every address failed, it ends at once.
TEST_P(ConnectFirstCause, TheMostTellingFailureIsGiven) {
  const CauseCase& c = GetParam();
  asio::io_context ctx;
  std::optional<HangingV6> hanging;
  std::uint16_t port = 0;
  if (c.hanging) {
    hanging.emplace(ctx, /*v4_takes=*/false);
    if (!hanging->available()) GTEST_SKIP() << "no IPv6 loopback listener with a full queue";
    port = hanging->port();
  } else {
    port = static_cast<std::uint16_t>(test::unused_port());
  }
  ResolvedEndpoints endpoints;
  for (const char* address : c.addresses) endpoints.push_back(at(address, port));
  std::optional<NoSocketsOf> no_sockets;
  if (c.no_v4_sockets) no_sockets.emplace(AF_INET);
  tcp::socket socket(ctx);
  const auto connected = test::run_to_end(
      ctx, connect_first(socket, endpoints, Clock::now() + (c.hanging ? 1s : 10s)));
  no_sockets.reset();
  if (!c.expected) {
    EXPECT_FALSE(connected.has_value()) << connected.value_or(error_code()).message();
  } else {
    ASSERT_TRUE(connected.has_value()) << "the deadline, and nothing more telling";
    EXPECT_EQ(*connected, *c.expected) << connected->message();
  }
  EXPECT_FALSE(socket.is_open());
}

const error_code no_descriptor(EMFILE, boost::system::system_category());

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFirstCause,
    ::testing::Values(
        CauseCase{"NoDescriptorBesideAHang", {"::1", "127.0.0.1"}, true, true, no_descriptor},
        CauseCase{"RefusedBesideAHang", {"::1", "127.0.0.1"}, true, false, asio::error::connection_refused},
        CauseCase{"UnreachableBesideAHang", {"::1", "224.0.0.1"}, true, false, std::nullopt},
        CauseCase{"NoDescriptorThenRefused", {"127.0.0.1", "::1"}, false, true, no_descriptor},
        CauseCase{"RefusedThenUnreachable",
                  {"127.0.0.1", "224.0.0.1"}, false, false, asio::error::connection_refused},
        CauseCase{"UnreachableThenRefused",
                  {"224.0.0.1", "127.0.0.1"}, false, false, asio::error::connection_refused}),
    [](const auto& info) { return std::string(info.param.name); });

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
