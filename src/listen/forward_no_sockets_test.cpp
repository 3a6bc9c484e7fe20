// Forwards when no socket can be opened (no descriptor left), and a
// forward that is cancelled: only the second is a cancellation.
#include "listen/forward.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "testutil/local_server.hpp"
#include "testutil/ports.hpp"
#include "testutil/run.hpp"

// The test program's own socket(), in place of the C library's: it fails
// with EMFILE while `no_sockets` is set, as in a process that has used up
// its descriptors, and goes on to the C library otherwise.
namespace {
std::atomic<bool> no_sockets{false};
}  // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Real = int (*)(int, int, int);
  if (no_sockets.load()) {
    errno = EMFILE;
    return -1;
  }
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "socket"));
  return real(domain, type, protocol);
}

namespace morvanta::listen {
namespace {

namespace asio = boost::asio;

records::Relayed request() {
  records::Relayed r;
  r.id = "req_1";
  r.method = "POST";
  r.path = "/hooks";
  r.body = "aGVsbG8=";
  return r;
}

// Sockets fail for as long as it lives.
struct NoSockets {
  NoSockets() { no_sockets.store(true); }
  ~NoSockets() { no_sockets.store(false); }
  NoSockets(const NoSockets&) = delete;
  NoSockets& operator=(const NoSockets&) = delete;
};

class ForwardWithoutSockets : public ::testing::TestWithParam<const char*> {};

// Each way a forward goes (its own connection to a name or an address,
// libcurl) fails with the reason, and is answered: it is no cancellation.
TEST_P(ForwardWithoutSockets, FailsWithTheReason) {
  asio::io_context ctx;
  const std::string url = std::string(GetParam()) + ":" + std::to_string(test::unused_port());
  const ForwardClient client = forward_client(ctx.get_executor());
  std::optional<ForwardResult> result;
  {
    NoSockets none;
    result = test::run_to_end(ctx, forward_event(client, Url::parse(url), request()));
  }
  const auto* failure = std::get_if<std::string>(&result->outcome.result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(*failure, "Too many open files");
  EXPECT_EQ(result->payload.error, *failure);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardWithoutSockets,
                         ::testing::Values("http://localhost", "http://127.0.0.1", "https://localhost"));

// The other side: a forward that is cancelled ends without a result.
TEST(ForwardCancelled, EndsWithoutAResult) {
  asio::io_context ctx;
  test::LocalServer server(ctx, "", test::Behaviour::never_answer);
  const std::string url = "http://localhost:" + server.url().substr(server.url().rfind(':') + 1);
  asio::cancellation_signal cancel;
  bool ended = false;
  std::exception_ptr failure;
  std::optional<ForwardResult> result;
  // A result that can be made empty, as the spawn needs one for a failure.
  auto forward = [](ForwardClient client, Url target) -> asio::awaitable<std::optional<ForwardResult>> {
    co_return co_await forward_event(std::move(client), std::move(target), request());
  };
  asio::co_spawn(ctx, forward(forward_client(ctx.get_executor()), Url::parse(url)),
                 asio::bind_cancellation_slot(cancel.slot(),
                                              [&](std::exception_ptr e, std::optional<ForwardResult> r) {
                                                ended = true;
                                                failure = e;
                                                result = std::move(r);
                                              }));
  ctx.run_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(ended);
  cancel.emit(asio::cancellation_type::terminal);
  for (int turns = 0; !ended && turns < 100; ++turns) ctx.run_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(ended);
  EXPECT_TRUE(failure);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace morvanta::listen
