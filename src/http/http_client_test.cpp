/*
 * Exercises HttpClient end to end against a local emulator process, one-answer servers and a
 * running tinyproxy, mostly by reading back the request as the emulator echoes or logs it. Runner
 * makes a fresh client for a request and runs one io_context until the answer is in, or hands back
 * the Error thrown instead. The HttpClientTest fixture shares one emulator across a suite, so its
 * armed faults and its request log are state that must be cleared before each test. Tests about
 * connection reuse, cancellation, shutdown or concurrency make their own HttpClient, since these
 * depend on one client living through several steps.
 */
#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "testutil/local_server.hpp"
#include "testutil/run.hpp"
#include "testutil/emulator_process.hpp"
#include "testutil/ports.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TestService;

// Sends requests from a private io_context, one at a time.
class Runner {
 public:
  // A new client for each call means that no connection is carried from one call to the next. The
  // default settings are built at the call, and that is when they read the proxy variables, so a
  // test has to change the environment before it calls this.
  HttpResponse send(HttpRequest request, HttpSettings settings = {}) {
    HttpClient client(io.get_executor(), std::move(settings));
    return test::run_to_end(io, client.send(std::move(request)));
  }

  // Only an Error is turned into a return value; an exception of another type goes on to the test.
  // When nothing is thrown, the failure recorded is not a fatal one, and the caller still gets an
  // Error to examine.
  Error send_error(HttpRequest request, HttpSettings settings = {}) {
    try {
      send(std::move(request), std::move(settings));
    } catch (const Error& error) {
      return error;
    }
    ADD_FAILURE() << "the request did not fail";
    return Error("no error");
  }

  asio::io_context io;
};

// An empty `{}` for the body or the token means none at all, which is not the same as an empty
// string: `req("GET", u, {}, {}, "t")` has a token but no body.
HttpRequest req(std::string method, std::string url, std::vector<HttpHeader> headers = {},
                std::optional<std::string> body = {}, std::optional<std::string> token = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.bearer_token = std::move(token);
  return request;
}

// Matches whole lines only: "content-length: 12" is not found in "content-length: 120". The line
// break put in front lets the first line match too, but a last line with no line break after it
// never does.
bool has_line(const std::string& text, std::string_view line) {
  return ("\n" + text).find("\n" + std::string(line) + "\n") != std::string::npos;
}

// The chain runs from the outermost error to its deepest cause, so for a refused connection this
// is the operating system's error beneath the client's own.
const ErrorLink& innermost(const Error& error) { return error.chain().back(); }

class HttpClientTest : public ::testing::Test, public Runner {
 protected:
  // Runs once for each suite, not for each test. The parameterised suite derived from this fixture
  // inherits both functions and gets an emulator of its own through the same static pointer, which
  // works because suites run one after another.
  static void SetUpTestSuite() { service = new TestService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  // A fault armed without "times" may outlast the test that set it, and the tests that read the
  // log count on finding their own requests alone.
  void SetUp() override {
    send(req("DELETE", url("/_control/faults")));
    send(req("DELETE", url("/_control/requests")));
  }

  static std::string url(std::string_view path) { return service->url + std::string(path); }

  // A failed ASSERT returns from this helper only, so the calling test goes on without its fault,
  // though it is already marked as failed.
  void fault(const std::string& json) {
    ASSERT_EQ(send(req("POST", url("/_control/faults"), {}, json)).status, 200);
  }

  static inline TestService* service = nullptr;
};

TEST_F(HttpClientTest, GetAnswersStatusHeadersAndBody) {
  HttpSettings settings;
  settings.user_agent = "morvanta-test/1.0";
  HttpResponse response = send(req("GET", url("/_test/echo?a=1")), settings);
  EXPECT_EQ(response.status, 200);
  EXPECT_FALSE(response.body_error);
  // The echo gives the method and target on its first line, then one header a line with its name
  // in lower case, then an empty line and the request's body.
  EXPECT_TRUE(response.read_body().starts_with("GET /_test/echo?a=1\n")) << response.body;
  EXPECT_TRUE(has_line(response.body, "user-agent: morvanta-test/1.0")) << response.body;
  EXPECT_EQ(response.body.find("authorization"), std::string::npos);
  EXPECT_EQ(response.body.find("content-type"), std::string::npos);
  bool found = false;
  for (const auto& [name, value] : response.headers) {
    if (name == "content-type") found = value.starts_with("text/plain");
  }
  EXPECT_TRUE(found);
}

TEST_F(HttpClientTest, SendsMethodHeadersInOrderAndBody) {
  HttpRequest request =
      req("PATCH", url("/_test/echo"),
          {{"X-A", "1"}, {"Content-Type", "application/json"}, {"X-B", ""}, {"X-A", "3"}},
          R"({"name":"x"})");
  HttpResponse response = send(request);
  const std::string& body = response.body;
  EXPECT_TRUE(body.starts_with("PATCH /_test/echo\n")) << body;
  // The line breaks on both sides tie each search to a whole header line, so the two X-A headers
  // are told apart by their values.
  auto a1 = body.find("\nx-a: 1\n");
  auto type = body.find("\ncontent-type: application/json\n");
  // libcurl reads a header given as "Name:" with nothing after it as an order to leave that header
  // out, so an empty value reaches the server only if it is handed over in libcurl's other form.
  auto b = body.find("\nx-b: \n");
  auto a3 = body.find("\nx-a: 3\n");
  // One check against npos covers all four positions. npos is the largest value there is, so if an
  // earlier header were missing, its "less than" comparison with the next position would fail.
  ASSERT_NE(a3, std::string::npos) << body;
  EXPECT_LT(a1, type);
  EXPECT_LT(type, b);
  EXPECT_LT(b, a3);
  // `{"name":"x"}` is 12 bytes: two braces, six for the quoted name, one colon and three for the
  // quoted value.
  EXPECT_TRUE(has_line(body, "content-length: 12")) << body;
  EXPECT_EQ(body.find("expect:"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("\n\n{\"name\":\"x\"}")) << body;
}

TEST_F(HttpClientTest, PostWithoutContentTypeGetsNoneOfLibcurlsOwn) {
  HttpResponse response = send(req("POST", url("/_test/echo"), {}, "raw bytes"));
  // Left to itself, libcurl labels a POST body application/x-www-form-urlencoded.
  EXPECT_EQ(response.body.find("content-type"), std::string::npos) << response.body;
  EXPECT_TRUE(response.body.ends_with("\n\nraw bytes"));
}

TEST_F(HttpClientTest, BearerTokenGoesInTheAuthorizationHeader) {
  HttpResponse response = send(req("GET", url("/_test/echo"), {}, {}, "tok_123"));
  EXPECT_TRUE(has_line(response.body, "authorization: Bearer tok_123")) << response.body;
}

TEST_F(HttpClientTest, AnswerHeadersKeepOrderRepeatsAndLowerCaseNames) {
  HttpResponse response = send(req("GET", url("/_test/headers?h=A:1&h=b:2&h=a:3")));
  std::vector<HttpHeader> custom;
  for (const auto& header : response.headers) {
    // The server adds headers of its own, so only the names asked for are compared. "A" and "a"
    // both arrive as "a" and stay two entries, with "b" still between them.
    if (header.first == "a" || header.first == "b") custom.push_back(header);
  }
  EXPECT_EQ(custom, (std::vector<HttpHeader>{{"a", "1"}, {"b", "2"}, {"a", "3"}}));
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswer) {
  HttpResponse response = send(req("GET", url("/_test/status/503?detail=down")));
  EXPECT_EQ(response.status, 503);
  // read_body() throws only for a body that could not be read whole, so an error status with a
  // complete body gives its text like any other.
  EXPECT_EQ(response.read_body(), R"({"detail": "down"})");
}

TEST_F(HttpClientTest, BodyUpToTheLimitIsKeptAndBeyondItIsRefused) {
  HttpSettings settings;
  settings.max_body = 1024;
  // The limit is inclusive: 1024 bytes under a limit of 1024 are a whole body, and the 1025th byte
  // is what makes the next answer too large.
  HttpResponse exact = send(req("GET", url("/_test/bytes/1024")), settings);
  EXPECT_EQ(exact.read_body(), std::string(1024, 'x'));
  EXPECT_FALSE(exact.body_too_large);

  HttpResponse over = send(req("GET", url("/_test/bytes/1025")), settings);
  EXPECT_EQ(over.status, 200);
  EXPECT_TRUE(over.body_too_large);
  ASSERT_TRUE(over.body_error);
  // Only the upper bound is checked, since how much was kept when the transfer ended is not fixed.
  EXPECT_LE(over.body.size(), 1024u);
  EXPECT_THROW(over.read_body(), Error);
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectFailureWithTheSystemsReason) {
  // Nothing listens on the port, so the system refuses the connection at once and its error code
  // becomes the innermost link.
  Error error = send_error(req("GET", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/"));
  EXPECT_EQ(error.underlying().kind, ErrorKind::http_client);
  EXPECT_EQ(error.underlying().http, HttpFailure::connect);
  EXPECT_EQ(innermost(error).kind, ErrorKind::io);
  EXPECT_EQ(innermost(error).code, std::errc::connection_refused);
  EXPECT_EQ(innermost(error).text, "Connection refused");
}

TEST_F(HttpClientTest, UnknownHostIsAConnectFailure) {
  // The top-level domain .invalid is reserved and never resolves, so the failure comes from the
  // name lookup.
  Error error = send_error(req("GET", "http://no-such-host.invalid/"));
  EXPECT_EQ(error.underlying().http, HttpFailure::connect);
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOut) {
  fault(R"({"path": "/_test/echo", "hang": true})");
  HttpSettings settings;
  // Far below the default of 30 seconds, to keep the test short. No head has arrived when it
  // elapses, so the time-out is thrown and not stored as a body error.
  settings.timeout = 300ms;
  Error error = send_error(req("GET", url("/_test/echo")), settings);
  EXPECT_EQ(error.underlying().kind, ErrorKind::http_client);
  EXPECT_EQ(error.underlying().http, HttpFailure::timeout);
}

TEST_F(HttpClientTest, ConnectionClosedWithoutAnswerIsAnotherFailure) {
  fault(R"({"path": "/_test/echo", "close": true})");
  // The connection was made and no status line came, so this is neither a connect failure nor an
  // answer that is not HTTP.
  Error error = send_error(req("GET", url("/_test/echo")));
  EXPECT_EQ(error.underlying().kind, ErrorKind::http_client);
  EXPECT_EQ(error.underlying().http, HttpFailure::other);
}

TEST(HttpClientNotHttp, AnAnswerThatIsNotHttpIsAFailureOfItsOwn) {
  struct Case {
    std::string answer;
    const char* how;
  };
  // Covers status codes below 100, protocol versions that are refused, and unclear body lengths.
  // "2, 3" in one header counts the same as two headers that disagree. When Content-Length and
  // Transfer-Encoding both appear, the error names whichever came second, so both orders are
  // listed. "0x2" is not decimal, and "2," has an empty element after the comma.
  for (const Case& c : {Case{"HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n", "bad status"},
                        Case{"HTTP/1.1 0 Zero\r\nContent-Length: 0\r\n\r\n", "bad status"},
                        Case{"SSH-2.0-OpenSSH_9.2\r\n", "bad version"},
                        Case{"HTTP/3 200\r\nContent-Length: 0\r\n\r\n", "bad version"},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
                             "multiple Content-Length"},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nok", "multiple Content-Length"},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "2\r\nok\r\n0\r\n\r\n",
                             "bad Transfer-Encoding"},
                        Case{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"
                             "2\r\nok\r\n0\r\n\r\n",
                             "bad Content-Length"},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 0x2\r\n\r\nok", "bad Content-Length"},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2,\r\n\r\nok", "bad Content-Length"}}) {
    // Declared before the server, so the io_context that the server runs on is destroyed after it.
    Runner runner;
    test::LocalServer server(runner.io, c.answer);
    Error error = runner.send_error(req("GET", server.url() + "/"));
    EXPECT_EQ(error.underlying().kind, ErrorKind::http_client) << c.answer;
    EXPECT_EQ(error.underlying().http, HttpFailure::not_http) << c.answer << ": " << error.what();
    EXPECT_EQ(error.underlying().detail, c.how) << c.answer;
    // Compares the whole message, so a further cause added to its text would fail here.
    EXPECT_EQ(error.what(), "the answer is not valid HTTP (" + std::string(c.how) + ")");
  }
}

TEST_F(HttpClientTest, BodyCutShortKeepsTheHeadAndReportsTheBodyError) {
  fault(R"({"path": "/_test/echo", "truncate": true})");
  HttpResponse response = send(req("GET", url("/_test/echo")));
  EXPECT_EQ(response.status, 200);
  // The head was read before the connection broke, so send returns an answer and the failure is
  // found here instead of being thrown.
  ASSERT_TRUE(response.body_error);
  EXPECT_EQ(response.body_error->underlying().kind, ErrorKind::http_client);
  EXPECT_FALSE(response.body_too_large);
}

TEST_F(HttpClientTest, RedirectOnTheSameHostKeepsTheToken) {
  HttpResponse response =
      send(req("GET", url("/_test/redirect?to=/_test/echo"), {}, {}, "tok_same"));
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(has_line(response.body, "authorization: Bearer tok_same")) << response.body;
}

TEST_F(HttpClientTest, RedirectToAnotherHostDropsTheToken) {
  std::string elsewhere = "http://localhost:" + std::to_string(service->port()) + "/_test/echo";
  HttpResponse response =
      send(req("GET", url("/_test/redirect?to=" + elsewhere), {}, {}, "tok_secret"));
  EXPECT_EQ(response.status, 200);
  // Shows that the redirect was followed to the new name; without this, a missing token would
  // prove little.
  EXPECT_TRUE(has_line(response.body, "host: localhost:" + std::to_string(service->port())))
      << response.body;
  EXPECT_EQ(response.body.find("tok_secret"), std::string::npos) << response.body;
  EXPECT_EQ(response.body.find("authorization"), std::string::npos) << response.body;
}

TEST_F(HttpClientTest, WithoutRedirectsA3xxIsTheAnswer) {
  HttpSettings settings;
  settings.redirects = RedirectPolicy::none;
  HttpResponse response = send(req("GET", url("/_test/redirect?to=/_test/echo&status=302")), settings);
  EXPECT_EQ(response.status, 302);
  bool location = false;
  // `|=` keeps an earlier match when later headers do not match. The value is compared as the
  // server sent it, still a relative path.
  for (const auto& [name, value] : response.headers) location |= name == "location" && value == "/_test/echo";
  EXPECT_TRUE(location);
}

// A url that starts with "/" is a path on the emulator, and an empty text means that the wording
// of the error is not checked.
struct BadRequest {
  const char* name;
  HttpRequest request;
  const char* text;
};

class HttpClientRefusesTest : public HttpClientTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(HttpClientRefusesTest, BeforeSendingAnything) {
  HttpRequest request = GetParam().request;
  // The parameters are built before the suite's emulator has started, so its address can only be
  // put in front of the path here.
  if (request.url.starts_with("/")) request.url = url(request.url);
  Error error = send_error(request);
  EXPECT_EQ(error.underlying().kind, ErrorKind::http_client);
  EXPECT_EQ(error.underlying().http, HttpFailure::other);
  if (*GetParam().text) {
    EXPECT_EQ(error.underlying().text, GetParam().text);
  }
  // The log lists no control requests, this one included, so "[]" means that the refused request
  // never reached the emulator.
  EXPECT_EQ(send(req("GET", url("/_control/requests"))).body, "[]");
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores. The last two cases are a scheme other than http or
// https and an IPv6 address whose bracket is never closed.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpClientRefusesTest,
    ::testing::Values(
        BadRequest{"empty_method", req("", "/_test/echo"), "invalid HTTP method"},
        BadRequest{"method_with_space", req("GE T", "/_test/echo"), "invalid HTTP method"},
        BadRequest{"header_name_with_space", req("GET", "/_test/echo", {{"X A", "1"}}),
                   "invalid HTTP header name"},
        BadRequest{"header_value_with_line_break",
                   req("GET", "/_test/echo", {{"X-A", "1\r\nX-B: 2"}}),
                   "invalid value for the HTTP header `X-A`"},
        BadRequest{"bearer_token_with_line_break",
                   req("GET", "/_test/echo", {}, {}, "tok\r\nX-B: 2"), "invalid bearer token"},
        BadRequest{"bearer_token_with_blank", req("GET", "/_test/echo", {}, {}, "tok en"),
                   "invalid bearer token"},
        BadRequest{"file_scheme", req("GET", "file:///etc/hostname"), ""},
        BadRequest{"not_a_url", req("GET", "http://[::1"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, CancellingAbandonsTheRequestAndTheClientGoesOn) {
  using namespace asio::experimental::awaitable_operators;
  // "times": 1 uses the fault up on the first request, so the second one to the same path is
  // answered.
  fault(R"({"path": "/_test/echo", "hang": true, "times": 1})");
  HttpClient client(io.get_executor(), {});
  auto winner = test::run_to_end(io, [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    // `||` finishes with the first operation to succeed and cancels the other. The index tells
    // which it was: 0 for the request, 1 for the timer.
    auto result = co_await (client.send(req("GET", url("/_test/echo"))) ||
                            timer.async_wait(asio::use_awaitable));
    co_return result.index();
  }());
  EXPECT_EQ(winner, 1u);
  // Sent on the same client, so it also shows that the abandoned transfer left the client able to
  // work.
  EXPECT_EQ(test::run_to_end(io, client.send(req("GET", url("/_test/echo")))).status, 200);
}

// A cancellation fired just as the answer comes in: the caller's side
// fires it while the transfer hands its result back. Each wait ends once,
// with the answer or as cancelled, and the client goes on working. (Run it
// under the sanitizers to see the race it guards against.)
TEST_F(HttpClientTest, CancellingAsTheAnswerArrivesEndsTheWaitOnce) {
  using namespace asio::experimental::awaitable_operators;
  asio::thread_pool pool(4);
  HttpClient client(pool.get_executor(), {});
  auto race = [&]() -> asio::awaitable<std::pair<int, int>> {
    int answered = 0;
    int cancelled = 0;
    for (int i = 0; i < 150; ++i) {
      // The delay sweeps from 0 to 1950 microseconds in steps of 50 and then starts again, so that
      // some timers fire close to the moment the answer arrives. With i = 37 it is 1850, and with
      // i = 40 it is 0 again. The 150 rounds make three full sweeps and part of a fourth.
      asio::steady_timer timer(co_await asio::this_coro::executor,
                               std::chrono::microseconds(50 * (i % 40)));
      auto result = co_await (client.send(req("GET", url("/_test/echo"))) ||
                              timer.async_wait(asio::use_awaitable));
      ++(result.index() == 0 ? answered : cancelled);
    }
    co_return std::pair{answered, cancelled};
  };
  const auto [answered, cancelled] =
      asio::co_spawn(asio::make_strand(pool), race(), asio::use_future).get();
  EXPECT_EQ(answered + cancelled, 150);
  const HttpResponse last =
      asio::co_spawn(asio::make_strand(pool), client.send(req("GET", url("/_test/echo"))),
                     asio::use_future)
          .get();
  EXPECT_EQ(last.status, 200);
  // join() on its own waits for all outstanding work, so stop() comes first to drop whatever the
  // client still has pending.
  pool.stop();
  pool.join();
}

TEST_F(HttpClientTest, ShuttingTheRuntimeDownEndsRequestsStillRunning) {
  fault(R"({"path": "/_test/echo", "hang": true, "times": 1})");
  // Declared outside the block so that it outlives the runtime and can be examined afterwards.
  std::future<HttpResponse> answer;
  {
    asio::io_context runtime;
    HttpClient client(runtime.get_executor(), {});
    answer = asio::co_spawn(runtime, client.send(req("GET", url("/_test/echo"))), asio::use_future);
    // Asks through the fixture's own io_context whether the hanging request has arrived, and runs
    // the other runtime for a short while between questions. Leaving the block earlier could
    // destroy a request that was never sent.
    while (send(req("GET", url("/_control/requests?path=/_test/echo"))).body == "[]") {
      runtime.run_for(10ms);
    }
  }
  // The request and the coroutine waiting for it (which holds the client)
  // are gone with the runtime; the sanitizer build checks that nothing leaks.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  // The promise was destroyed with the coroutine and never given a value, so get() throws a broken
  // promise. The check before it is an ASSERT because get() on a future that is not ready would
  // block for good.
  EXPECT_THROW(answer.get(), std::future_error);
}

TEST_F(HttpClientTest, ReusesItsConnection) {
  // One client for both requests, since Runner::send would give each its own connection pool.
  HttpClient client(io.get_executor(), {});
  test::run_to_end(io, client.send(req("GET", url("/_test/echo?n=1"))));
  test::run_to_end(io, client.send(req("GET", url("/_test/echo?n=2"))));
  // The emulator logs each request's client address and port.
  std::string log = send(req("GET", url("/_control/requests?path=/_test/echo"))).body;
  std::vector<std::string> peers;
  for (auto at = log.find("\"peer\": \""); at != std::string::npos;
       at = log.find("\"peer\": \"", at + 1)) {
    // The key with its opening quote takes 9 characters, so the search from `at + 10` starts
    // inside the value and finds its closing quote. The piece kept still begins with the key,
    // which does not matter when two such pieces are compared.
    peers.push_back(log.substr(at, log.find('"', at + 10) - at));
  }
  ASSERT_EQ(peers.size(), 2u) << log;
  EXPECT_EQ(peers[0], peers[1]) << log;
}

TEST_F(HttpClientTest, ManyRequestsRunAtOnceOnOneClient) {
  constexpr int kCount = 24;
  HttpSettings settings;
  settings.timeout = 20s;  // only reached if the requests were not concurrent
  HttpClient client(io.get_executor(), settings);
  std::vector<std::future<HttpResponse>> answers;
  for (int i = 0; i < kCount; ++i) {
    // These only queue the coroutines; nothing runs until the threads below call run(). The
    // barrier answers with the number of requests it was told to wait for.
    answers.push_back(asio::co_spawn(
        io, client.send(req("GET", url("/_test/barrier?key=many&n=" + std::to_string(kCount)))),
        asio::use_future));
  }
  // An io_context that has run out of work stays stopped, and SetUp has already run this one.
  // Without the restart, run() could return at once and the futures would never be ready.
  io.restart();
  // Declared after the client and the futures, so the threads are joined before either is
  // destroyed, even if get() throws.
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  for (auto& answer : answers) {
    HttpResponse response = answer.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, std::to_string(kCount));
  }
}

// HTTPS against the emulator with a test CA.
class HttpsTest : public ::testing::Test, public Runner {};

TEST_F(HttpsTest, TrustsTheCertificateStoreFromTheEnvironment) {
  TestService service({"--tls"});
  // Must be set before send, which makes the client and loads its certificates.
  ScopedEnv ca("SSL_CERT_FILE", service.ca_file.c_str());
  HttpResponse response = send(req("GET", service.url + "/_test/echo"));
  EXPECT_EQ(response.status, 200);
  // Makes sure that the request really went over TLS.
  EXPECT_TRUE(service.url.starts_with("https://"));
}

TEST_F(HttpsTest, RefusesACertificateTheSystemDoesNotTrust) {
  TestService service({"--tls"});
  // SSL_CERT_FILE is not set here, so the test CA is unknown to the client. A failed TLS set-up
  // counts as a connect failure.
  Error error = send_error(req("GET", service.url + "/_test/echo"));
  EXPECT_EQ(error.underlying().http, HttpFailure::connect);
}

TEST_F(HttpsTest, RefusesACertificateForAnotherHost) {
  TestService service({"--tls", "--cert-host", "other.example"});
  // The CA is trusted here, which leaves the host name as the only thing wrong with the
  // certificate.
  ScopedEnv ca("SSL_CERT_FILE", service.ca_file.c_str());
  Error error = send_error(req("GET", service.url + "/_test/echo"));
  EXPECT_EQ(error.underlying().http, HttpFailure::connect);
  EXPECT_NE(error.underlying().text.find("127.0.0.1"), std::string::npos) << error.what();
}

// Requests through an HTTP proxy named in the environment.
class ProxyTest : public ::testing::Test, public Runner {
 protected:
  void SetUp() override {
    port = test::unused_port();
    // The process id in the name keeps test processes that run at the same time from sharing a
    // file.
    config = std::filesystem::temp_directory_path() /
             ("morvanta-tinyproxy-" + std::to_string(getpid()) + ".conf");
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before tinyproxy starts and reads it.
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                          << "Timeout 30\nMaxClients 20\nLogLevel Error\n";
    // With -d tinyproxy stays in the foreground, so the child held here is the proxy itself and
    // not a parent that has already exited.
    proxy = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config.string()},
        std::filesystem::temp_directory_path());
    wait_until_listening(port);
  }

  void TearDown() override {
    // Ends the proxy before its configuration file is removed.
    proxy.reset();
    std::filesystem::remove(config);
  }

  static void wait_until_listening(int port) {
    // Tries for about five seconds, 200 times with 25 ms between. Each attempt has a new socket,
    // since a socket is not reliably usable again after a failed connect.
    for (int attempt = 0; attempt < 200; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (up) return;
      std::this_thread::sleep_for(25ms);
    }
    // A fatal failure during SetUp makes GoogleTest skip the test's body.
    FAIL() << "tinyproxy did not start";
  }

  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(port); }

  int port = 0;
  std::filesystem::path config;
  std::unique_ptr<test::ChildProcess> proxy;
};

TEST_F(ProxyTest, GoesThroughTheProxyOfTheEnvironment) {
  TestService service;
  ScopedEnv proxy_env("http_proxy", proxy_url().c_str());
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  HttpResponse response = send(req("GET", service.url + "/_test/echo"));
  EXPECT_EQ(response.status, 200);
  // A proxy adds a Via header to what it forwards, so its presence in the echo shows which way the
  // request came.
  EXPECT_NE(response.body.find("\nvia: 1.1 "), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("tinyproxy"), std::string::npos) << response.body;
}

TEST_F(ProxyTest, HonoursNoProxy) {
  TestService service;
  ScopedEnv proxy_env("http_proxy", proxy_url().c_str());
  // The emulator's own address is exempted while http_proxy still names a working proxy, so a
  // missing Via header can only mean that the proxy was passed by.
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  HttpResponse response = send(req("GET", service.url + "/_test/echo"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.find("via:"), std::string::npos) << response.body;
}

}  // namespace
}  // namespace morvanta
