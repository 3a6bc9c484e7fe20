// Forwards when the system fails them: no socket can be opened (no
// descriptor left), a name's lookups fail, a name's addresses fail in turn;
// and a forward that is cancelled: only that one is a cancellation.
#include "listen/forward.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/name_lookup_testing.hpp"
#include "testutil/certificates.hpp"
#include "testutil/hanging_listener.hpp"
#include "testutil/local_server.hpp"
#include "testutil/ports.hpp"
#include "testutil/run.hpp"
#include "testutil/scoped_env.hpp"

// The test program's own socket(), in place of the C library's: it fails
// with EMFILE while `no_sockets` is set, or for IPv4 while `no_v4_sockets`
// is, as in a process that has used up its descriptors, and goes on to the
// C library otherwise. `socket_calls` counts the calls.
namespace {
std::atomic<bool> no_sockets{false};
std::atomic<bool> no_v4_sockets{false};
std::atomic<unsigned> socket_calls{0};
}  // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Real = int (*)(int, int, int);
  socket_calls.fetch_add(1);
  if (no_sockets.load() || (domain == AF_INET && no_v4_sockets.load())) {
    errno = EMFILE;
    return -1;
  }
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "socket"));
  return real(domain, type, protocol);
}

// And its own getaddrinfo(): a name ending in ".two-families.test" is ::1
// then 127.0.0.1, as a name in /etc/hosts with both; one ending in
// ".flaky.test" is 127.0.0.1, but cannot be looked up (EAI_AGAIN, as from a
// resolver that gets no answer) while `lookups_fail` is set; one ending in
// ".rotating.test" is 127.0.0.1 and 127.0.0.2, in turns in one order and
// the other, as a name server that rotates its answers gives them. Every
// other name goes on to the C library.
namespace {
std::atomic<bool> lookups_fail{false};
std::atomic<unsigned> rotations{0};
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  const std::string_view name = node != nullptr ? node : "";
  // Each address looked up as a literal, whatever the machine's own
  // addresses, and the lists chained: the C library frees them entry by
  // entry.
  const auto literals = [&](const char* first, const char* second) {
    addrinfo literal = hints != nullptr ? *hints : addrinfo{};
    literal.ai_flags = (literal.ai_flags & ~AI_ADDRCONFIG) | AI_NUMERICHOST;
    literal.ai_family = AF_UNSPEC;
    addrinfo* head = nullptr;
    addrinfo* tail = nullptr;
    if (const int code = real(first, service, &literal, &head); code != 0) return code;
    if (const int code = real(second, service, &literal, &tail); code != 0) {
      freeaddrinfo(head);
      return code;
    }
    addrinfo* last = head;
    while (last->ai_next != nullptr) last = last->ai_next;
    last->ai_next = tail;
    *result = head;
    return 0;
  };
  if (name.ends_with(".two-families.test")) return literals("::1", "127.0.0.1");
  if (name.ends_with(".rotating.test")) {
    return rotations.fetch_add(1) % 2 == 0 ? literals("127.0.0.1", "127.0.0.2")
                                           : literals("127.0.0.2", "127.0.0.1");
  }
  if (name.ends_with(".flaky.test")) {
    if (lookups_fail.load()) return EAI_AGAIN;
    return real("127.0.0.1", service, hints, result);
  }
  return real(node, service, hints, result);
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

// A target that answers each request with "204 No Content" on a connection
// of its own, closed after it (so that each forward connects anew), over
// TLS when given certificates.
class NoContentTarget {
 public:
  NoContentTarget(asio::io_context& ctx, const test::TestCertificates* certificates)
      : acceptor_(ctx, {asio::ip::make_address("127.0.0.1"), 0}), tls_(asio::ssl::context::tls_server) {
    if (certificates != nullptr) {
      tls_.use_certificate_chain_file(certificates->cert());
      tls_.use_private_key_file(certificates->key(), asio::ssl::context::pem);
    }
    asio::ssl::context* tls = certificates != nullptr ? &tls_ : nullptr;
    test::serve_connections(acceptor_,
                            [tls](asio::ip::tcp::socket socket) { return serve(std::move(socket), tls); });
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  static asio::awaitable<void> serve(asio::ip::tcp::socket socket, asio::ssl::context* tls) {
    if (tls == nullptr) {
      co_await answer(socket);
      co_return;
    }
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), *tls);
    auto [handshake] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                       asio::as_tuple(asio::use_awaitable));
    if (!handshake) co_await answer(stream);
  }

  template <class Stream>
  static asio::awaitable<void> answer(Stream& stream) {
    namespace http = boost::beast::http;
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    auto [read, n] = co_await http::async_read(stream, buffer, parser, tuple);
    if (read) co_return;
    const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(answer), tuple);
  }

  asio::ip::tcp::acceptor acceptor_;
  asio::ssl::context tls_;
};

// Lookups fail for as long as it lives.
struct LookupsFail {
  LookupsFail() { lookups_fail.store(true); }
  ~LookupsFail() { lookups_fail.store(false); }
  LookupsFail(const LookupsFail&) = delete;
  LookupsFail& operator=(const LookupsFail&) = delete;
};

// No proxy from the environment, and the test's own certificate authority.
struct DirectWays {
  explicit DirectWays(const test::TestCertificates& certificates) : ca("SSL_CERT_FILE", certificates.ca()) {}
  test::ScopedEnv http_proxy{"http_proxy", std::nullopt};
  test::ScopedEnv https_proxy{"https_proxy", std::nullopt};
  test::ScopedEnv upper_https_proxy{"HTTPS_PROXY", std::nullopt};
  test::ScopedEnv all_proxy{"all_proxy", std::nullopt};
  test::ScopedEnv upper_all_proxy{"ALL_PROXY", std::nullopt};
  test::ScopedEnv ca;
};

const test::TestCertificates& flaky_name_certificates() {
  static const test::TestCertificates certificates("dev.flaky.test");
  return certificates;
}

ForwardResult forward_with(asio::io_context& ctx, const ForwardClient& client, const std::string& url) {
  return test::run_to_end(ctx, forward_event(client, Url::parse(url), request()));
}

std::string failure_of(const ForwardResult& result) {
  const auto* failure = std::get_if<std::string>(&result.outcome.result);
  return failure != nullptr ? *failure : "answered";
}

class ForwardNames : public ::testing::TestWithParam<const char*> {};

// Two targets on one name, one up and one refusing, while the name's
// lookups fail: the refusal sends the name to be looked up again, but its
// kept addresses still stand in for the lookup that fails, so every
// delivery to the target that is up reaches it, on either way.
TEST_P(ForwardNames, ATargetUpKeepsItsNameThroughAnotherPortsRefusal) {
  const std::string scheme = GetParam();
  const bool secure = scheme == "https";
  DirectWays ways(flaky_name_certificates());
  asio::io_context ctx;
  NoContentTarget up(ctx, secure ? &flaky_name_certificates() : nullptr);
  const std::string up_url = scheme + "://dev.flaky.test:" + std::to_string(up.port());
  const std::string down_url = scheme + "://dev.flaky.test:" + std::to_string(test::unused_port());
  const ForwardClient client = forward_client(ctx.get_executor(), std::chrono::milliseconds(5000));
  ASSERT_EQ(forward_with(ctx, client, up_url).payload.status, 204);
  LookupsFail failing;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(failure_of(forward_with(ctx, client, down_url)), "Connection refused");
    const ForwardResult delivered = forward_with(ctx, client, up_url);
    EXPECT_EQ(delivered.payload.status, 204) << failure_of(delivered);
  }
}

// A socket that cannot be opened says nothing about the name: its kept
// addresses serve the next forward without a lookup, on either way.
TEST_P(ForwardNames, NoDescriptorForgetsNothing) {
  const std::string scheme = GetParam();
  const bool secure = scheme == "https";
  DirectWays ways(flaky_name_certificates());
  asio::io_context ctx;
  NoContentTarget up(ctx, secure ? &flaky_name_certificates() : nullptr);
  const std::string url = scheme + "://dev.flaky.test:" + std::to_string(up.port());
  const ForwardClient client = forward_client(ctx.get_executor(), std::chrono::milliseconds(5000));
  const auto threads = detail::name_lookup_threads_started();
  ASSERT_EQ(forward_with(ctx, client, url).payload.status, 204);
  {
    NoSockets none;
    EXPECT_EQ(failure_of(forward_with(ctx, client, url)), "Too many open files");
  }
  EXPECT_EQ(forward_with(ctx, client, url).payload.status, 204);
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
}

// Kept addresses that all refuse send the name to be looked up again; the
// same addresses in another order are the same answer, not tried again.
TEST(ForwardNamesPool, TheSameAddressesInAnotherOrderAreNotTriedAgain) {
  DirectWays ways(flaky_name_certificates());
  asio::io_context ctx;
  const std::string url = "http://dev.rotating.test:" + std::to_string(test::unused_port());
  const ForwardClient client = forward_client(ctx.get_executor(), std::chrono::milliseconds(5000));
  EXPECT_EQ(failure_of(forward_with(ctx, client, url)), "Connection refused");  // looked up
  const unsigned before = socket_calls.load();
  EXPECT_EQ(failure_of(forward_with(ctx, client, url)), "Connection refused");  // kept, then again
  EXPECT_EQ(socket_calls.load() - before, 2u);
}

// A name's ::1 hangs and no IPv4 socket can be opened: at its time limit
// the forward names the failure, not the time, on either way (the race is
// our own, or libcurl's).
TEST_P(ForwardNames, ARaceEndedByItsTimeLimitNamesWhatFailed) {
  DirectWays ways(flaky_name_certificates());
  asio::io_context ctx;
  test::HangingV6 target(ctx, /*v4_takes=*/false);
  if (!target.available()) GTEST_SKIP() << "no IPv6 loopback listener with a full queue";
  const std::string url = std::string(GetParam()) + "://dev.two-families.test:" + std::to_string(target.port());
  const ForwardClient client = forward_client(ctx.get_executor(), std::chrono::milliseconds(1000));
  no_v4_sockets.store(true);
  const ForwardResult result = forward_with(ctx, client, url);
  no_v4_sockets.store(false);
  EXPECT_EQ(failure_of(result), "Too many open files");
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardNames, ::testing::Values("http", "https"));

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
