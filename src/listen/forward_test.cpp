#include "listen/forward.hpp"

#include <gtest/gtest.h>

#include "http/openssl_library.hpp"  // before Asio's TLS headers, as in the client

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/name_lookup_testing.hpp"
#include "json/json.hpp"
#include "platform/ascii.hpp"
#include "platform/base64.hpp"
#include "platform/loop_thread.hpp"
#include "testutil/certificates.hpp"
#include "testutil/local_server.hpp"
#include "testutil/ports.hpp"
#include "testutil/run.hpp"
#include "testutil/scoped_env.hpp"

namespace morvanta::listen {
namespace {

using test::Behaviour;
using test::LocalServer;
using Headers = std::vector<HttpHeader>;

struct UrlCase {
  const char* target;
  const char* path;
  const char* query;
  const char* expected;
};

class ForwardUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ForwardUrl, JoinsTargetPathAndQuery) {
  const auto& c = GetParam();
  EXPECT_EQ(forward_url(Url::parse(c.target), c.path, c.query), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardUrl,
    ::testing::Values(
        UrlCase{"http://localhost:3000", "/hooks/stripe", "", "http://localhost:3000/hooks/stripe"},
        UrlCase{"http://localhost:3000/api/", "/hooks", "a=1&b=2",
                "http://localhost:3000/api/hooks?a=1&b=2"},
        UrlCase{"http://localhost:3000/api?token=x", "/hooks", "", "http://localhost:3000/api/hooks"},
        UrlCase{"http://localhost:3000?x=1", "/hooks", "", "http://localhost:3000/hooks"},
        UrlCase{"http://localhost:3000/api//", "hooks", "q", "http://localhost:3000/apihooks?q"},
        UrlCase{"https://localhost:3000/a", "/%2F x", "b=%20&c", "https://localhost:3000/a/%2F x?b=%20&c"},
        UrlCase{"http://localhost:3000/a", "/b", "x=1#y=2&z=#", "http://localhost:3000/a/b?x=1%23y=2&z=%23"},
        UrlCase{"http://localhost:3000/a", "/b#c", "x=1", "http://localhost:3000/a/b%23c?x=1"},
        UrlCase{"http://localhost:3000/api#frag", "/hooks", "a=1", "http://localhost:3000/api/hooks?a=1"},
        UrlCase{"http://localhost:3000/api/#f?g", "/hooks", "", "http://localhost:3000/api/hooks"},
        UrlCase{"http://localhost:3000/api?x=1#f", "/hooks", "", "http://localhost:3000/api/hooks"},
        UrlCase{"http://localhost:3000#", "/hooks", "", "http://localhost:3000/hooks"}));

records::Relayed request(std::string method = "POST", std::string body = "aGVsbG8=") {
  records::Relayed r;
  r.id = "req_1";
  r.method = std::move(method);
  r.path = "/hooks";
  r.body = std::move(body);
  return r;
}

ForwardResult forward(boost::asio::io_context& ctx, const std::string& url, records::Relayed r,
                      std::chrono::milliseconds timeout = forward_timeout) {
  return test::run_to_end(ctx, forward_event(forward_client(ctx.get_executor(), timeout),
                                            Url::parse(url), std::move(r)));
}

std::string json_text(const ResponsePayload& payload) { return encode_json(payload); }

const std::string& failure(const ForwardResult& r) {
  EXPECT_EQ(r.payload.error, std::get<std::string>(r.outcome.result));
  return std::get<std::string>(r.outcome.result);
}

// A target that answers request i (counted across connections) with
// answers[i], the last one for every later request, and keeps its
// connections open unless `close_after_answer`; an empty answer closes the
// connection after reading the request.
class KeepAliveServer {
 public:
  KeepAliveServer(boost::asio::io_context& ctx, std::vector<std::string> answers,
                  bool close_after_answer = false)
      : acceptor_(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        state_(std::make_shared<State>()) {
    state_->answers = std::move(answers);
    state_->close_after_answer = close_after_answer;
    test::serve_connections(acceptor_, [state = state_](boost::asio::ip::tcp::socket socket) {
      ++state->connections;
      return serve(std::move(socket), state);
    });
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  std::size_t connections() const { return state_->connections; }
  const std::vector<test::SeenRequest>& seen() const { return state_->seen; }

 private:
  struct State {
    std::vector<std::string> answers;
    std::vector<test::SeenRequest> seen;
    std::size_t connections = 0;
    bool close_after_answer = false;
  };

  static boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket,
                                            std::shared_ptr<State> state) {
    namespace http = boost::beast::http;
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(16 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, tuple);
      if (ec) co_return;
      auto request = parser.release();
      state->seen.push_back(test::seen_request(request, std::move(request.body())));
      const std::string& answer =
          state->answers[std::min(state->seen.size(), state->answers.size()) - 1];
      if (answer.empty()) co_return;  // closes the connection, unanswered
      auto [written, m] = co_await boost::asio::async_write(socket, boost::asio::buffer(answer), tuple);
      if (written || state->close_after_answer) co_return;
    }
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<State> state_;
};

const std::string ok_answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(ForwardEvent, SendsTheRequestAndReportsTheAnswer) {
  boost::asio::io_context ctx;
  LocalServer server(ctx, "HTTP/1.1 201 Created\r\nA: 1\r\nB: 2\r\nA: 3\r\nBad: caf\xc3\xa9\r\n"
                          "Content-Length: 2\r\n\r\nhi");
  auto r = request("PATCH");
  r.query = "x=1&y";
  r.headers = {{"X-Two", "first"}, {"Content-Type", "text/plain"}, {"X-Two", "second"}};
  auto result = forward(ctx, server.url() + "/base/?own=1", r);

  ASSERT_EQ(server.seen().size(), 1u);
  const auto& seen = server.seen()[0];
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.target, "/base/hooks?x=1&y");
  EXPECT_EQ(seen.body, "hello");
  Headers twos;
  for (const auto& h : seen.headers) {
    if (h.first == "X-Two") twos.push_back(h);
    EXPECT_NE(h.first, "User-Agent");
  }
  EXPECT_EQ(twos, (Headers{{"X-Two", "first"}, {"X-Two", "second"}}));

  EXPECT_EQ(json_text(result.payload),
            R"({"body":"aGk=","headers":[["a","1"],["a","3"],["b","2"],["content-length","2"]],)"
            R"("id":"req_1","status":201})");
  EXPECT_EQ(result.outcome.target.href(), server.url() + "/base/?own=1");
  EXPECT_EQ(std::get<AnsweredOutcome>(result.outcome.result).status, 201);
}

TEST(ForwardEvent, RedirectIsTheAnswerAndEmptyBodyIsEmptyText) {
  boost::asio::io_context ctx;
  LocalServer server(ctx, "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
  auto result = forward(ctx, server.url(), request("GET", ""));
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(json_text(result.payload),
            R"({"body":"","headers":[["location","/elsewhere"],["content-length","0"]],)"
            R"("id":"req_1","status":302})");
}

TEST(ForwardEvent, ALargeBodyArrivesWhole) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  std::string body;
  for (int i = 0; i < 5 * 1024 * 1024; ++i) body.push_back(static_cast<char>(i % 253));
  auto result = forward(ctx, server.url(), request("POST", base64_encode(body)));
  EXPECT_EQ(result.payload.status, 200);
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_TRUE(server.seen()[0].body == body);
}

TEST(ForwardEvent, ErrorStatusIsAnAnswer) {
  boost::asio::io_context ctx;
  LocalServer server(ctx, "HTTP/1.1 500 Oops\r\nContent-Length: 1\r\n\r\n\xff");
  auto result = forward(ctx, server.url(), request());
  EXPECT_EQ(result.payload.status, 500);
  EXPECT_EQ(result.payload.body, "/w==");
}

TEST(ForwardEvent, BodyOfExactlyTheLimitIsAnswered) {
  boost::asio::io_context ctx;
  LocalServer server(ctx, LocalServer::ok(std::string(forward_body_limit, 'x')));
  auto result = forward(ctx, server.url(), request());
  EXPECT_EQ(result.payload.body.value_or("").size(), forward_body_limit / 3 * 4 + 4);
}

TEST(ForwardEvent, BodyOverTheLimitFails) {
  boost::asio::io_context ctx;
  LocalServer server(ctx, LocalServer::ok(std::string(forward_body_limit + 1, 'x')));
  auto result = forward(ctx, server.url(), request());
  EXPECT_EQ(failure(result), "the response body is over the 1 MiB limit");
  EXPECT_EQ(json_text(result.payload),
            R"({"error":"the response body is over the 1 MiB limit","id":"req_1"})");
}

struct BadRequestCase {
  const char* method;
  const char* body;
  Headers headers;
  const char* expected;
};

class ForwardEventRefuses : public ::testing::TestWithParam<BadRequestCase> {};

TEST_P(ForwardEventRefuses, SendsNothing) {
  const auto& c = GetParam();
  boost::asio::io_context ctx;
  LocalServer server(ctx, LocalServer::ok(""));
  auto r = request(c.method, c.body);
  r.headers = c.headers;
  auto result = forward(ctx, server.url(), r);
  EXPECT_EQ(failure(result), c.expected);
  EXPECT_TRUE(server.seen().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardEventRefuses,
    ::testing::Values(
        BadRequestCase{"", "!!!!", {}, "invalid method"},
        BadRequestCase{"GET /", "", {}, "invalid method"},
        BadRequestCase{"POST", "aGVs\nbG8=", {},
                       "invalid body from the gateway: invalid length 9, not a multiple of 4"},
        BadRequestCase{"POST", "aGVs bG8", {},
                       "invalid body from the gateway: invalid byte 0x20 at offset 4"},
        BadRequestCase{"POST", "aGVsbG9=", {},
                       "invalid body from the gateway: invalid last symbol at offset 6"},
        BadRequestCase{"POST", "aGVsbA", {},
                       "invalid body from the gateway: invalid length 6, not a multiple of 4"},
        BadRequestCase{"POST", "", {{"Bad Name", "x"}}, "invalid HTTP header name"},
        BadRequestCase{"POST", "", {{"X-Ok", "a\tb"}, {"X-Bad", "a\rb"}},
                       "invalid value for the HTTP header `X-Bad`"}));

TEST(ForwardEvent, ConnectionRefusedGivesTheSystemText) {
  boost::asio::io_context ctx;
  std::string url = "http://127.0.0.1:" + std::to_string(test::unused_port());
  auto result = forward(ctx, url, request());
  EXPECT_EQ(failure(result), "Connection refused");
}

class ForwardEventTimesOut : public ::testing::TestWithParam<Behaviour> {};

TEST_P(ForwardEventTimesOut, WithTheFixedReason) {
  boost::asio::io_context ctx;
  LocalServer server(ctx, "", GetParam());
  auto result = forward(ctx, server.url(), request(), std::chrono::milliseconds(300));
  EXPECT_EQ(failure(result), "no response within 0.3 s");
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardEventTimesOut,
                         ::testing::Values(Behaviour::never_answer, Behaviour::stall_body));

// Forwards in flight share one timer for their time-outs: each still gets
// its own whole time, counted from its own start, and one that is answered
// in time is not touched by the others running out.
TEST(ForwardEventTimesOut, EachForwardByItsOwnStart) {
  using Clock = std::chrono::steady_clock;
  boost::asio::io_context ctx;
  LocalServer silent(ctx, "", Behaviour::never_answer);
  LocalServer answering(ctx, ok_answer, Behaviour::answer, std::chrono::milliseconds(100));
  const auto timeout = std::chrono::milliseconds(300);
  auto client = forward_client(ctx.get_executor(), timeout);

  struct Run {
    std::string url;
    std::chrono::milliseconds start_after;
    std::optional<ForwardResult> result;
    Clock::duration took{};
  };
  std::vector<Run> runs{{silent.url(), std::chrono::milliseconds(0), {}, {}},
                        {answering.url(), std::chrono::milliseconds(100), {}, {}},
                        {silent.url(), std::chrono::milliseconds(150), {}, {}}};
  for (auto& run : runs) {
    boost::asio::co_spawn(
        ctx,
        [](ForwardClient c, Run& r) -> boost::asio::awaitable<void> {
          boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, r.start_after);
          co_await wait.async_wait(boost::asio::use_awaitable);
          const auto start = Clock::now();
          r.result = co_await forward_event(c, Url::parse(r.url), request());
          r.took = Clock::now() - start;
        }(client, run),
        boost::asio::detached);
  }
  while (std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.result; })) ctx.run_one();

  EXPECT_EQ(failure(*runs[0].result), "no response within 0.3 s");
  EXPECT_EQ(runs[1].result->payload.status, 200);
  EXPECT_EQ(failure(*runs[2].result), "no response within 0.3 s");
  for (const auto& run : runs) {
    if (run.result->payload.status == 200) continue;
    EXPECT_GE(run.took, timeout) << run.url;
  }
}


ForwardResult forward_with(boost::asio::io_context& ctx, const ForwardClient& client,
                           const std::string& url, records::Relayed r) {
  return test::run_to_end(ctx, forward_event(client, Url::parse(url), std::move(r)));
}

TEST(ForwardClientPool, SequentialForwardsShareOneConnection) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  auto client = forward_client(ctx.get_executor());
  for (int i = 0; i < 20; ++i) {
    auto result = forward_with(ctx, client, server.url(), request());
    ASSERT_EQ(result.payload.status, 200) << i;
  }
  EXPECT_EQ(server.seen().size(), 20u);
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(client.connections_opened(), 1u);
}

TEST(ForwardClientPool, ConcurrentForwardsOpenAConnectionEachAndKeepThem) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  auto client = forward_client(ctx.get_executor());
  for (int round = 0; round < 3; ++round) {
    std::vector<std::optional<ForwardResult>> results(10);
    for (auto& slot : results) {
      boost::asio::co_spawn(
          ctx,
          [](ForwardClient c, std::string url, std::optional<ForwardResult>& out)
              -> boost::asio::awaitable<void> {
            out = co_await forward_event(c, Url::parse(url), request());
          }(client, server.url(), slot),
          boost::asio::detached);
    }
    ctx.restart();
    while (std::any_of(results.begin(), results.end(), [](auto& r) { return !r; })) ctx.run_one();
    for (auto& r : results) EXPECT_EQ(r->payload.status, 200);
  }
  EXPECT_EQ(server.seen().size(), 30u);
  EXPECT_EQ(server.connections(), 10u);
}

struct IdleCase {
  std::chrono::milliseconds idle_limit;
  std::size_t connections;
};

class ForwardClientIdle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(ForwardClientIdle, ConnectionsIdleForLongerAreNotReused) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  ForwardClient client(ctx.get_executor(), ForwardSettings{.idle_limit = GetParam().idle_limit,
                                                           .proxies = {}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(forward_with(ctx, client, server.url(), request()).payload.status, 200);
  EXPECT_EQ(server.connections(), GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardClientIdle,
                         ::testing::Values(IdleCase{forward_idle_limit, 1},
                                           IdleCase{std::chrono::milliseconds(0), 3}));

TEST(ForwardClientPool, ARequestReadByATargetThatThenClosesIsNeverSentAgain) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer, "", ok_answer});
  auto client = forward_client(ctx.get_executor());
  EXPECT_EQ(forward_with(ctx, client, server.url(), request()).payload.status, 200);
  auto second = forward_with(ctx, client, server.url(), request());
  EXPECT_EQ(failure(second), "the target closed the connection without answering");
  EXPECT_EQ(server.seen().size(), 2u);
  // The broken connection is not kept: the next forward gets a new one.
  EXPECT_EQ(forward_with(ctx, client, server.url(), request()).payload.status, 200);
  EXPECT_EQ(server.seen().size(), 3u);
  EXPECT_EQ(server.connections(), 2u);
}

TEST(ForwardClientPool, AConnectionTheTargetClosedWhileIdleIsNotUsed) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer}, true);  // answers, then ends the connection
  auto client = forward_client(ctx.get_executor());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(forward_with(ctx, client, server.url(), request()).payload.status, 200) << i;
    ctx.restart();
    ctx.poll();  // the server's end of the connection
  }
  EXPECT_EQ(server.seen().size(), 3u);
  EXPECT_EQ(server.connections(), 3u);
}

struct BodilessCase {
  const char* method;
  const char* answer;
  int status;
  std::size_t connections;  // for it and the next forward
};

class ForwardClientBodiless : public ::testing::TestWithParam<BodilessCase> {};

TEST_P(ForwardClientBodiless, AnswersWithoutABodyEndAtTheirHead) {
  const auto& c = GetParam();
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {c.answer, ok_answer});
  auto client = forward_client(ctx.get_executor(), std::chrono::milliseconds(2000));
  auto first = forward_with(ctx, client, server.url(), request(c.method, ""));
  EXPECT_EQ(first.payload.status, c.status);
  EXPECT_EQ(first.payload.body, "");
  // The next answer is read whole: on the same connection after an interim
  // answer, on a new one after an answer with no body by its status or its
  // request (a target may still write one).
  auto second = forward_with(ctx, client, server.url(), request());
  EXPECT_EQ(second.payload.body, "b2s=");
  EXPECT_EQ(server.connections(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardClientBodiless,
    ::testing::Values(
        BodilessCase{"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\n", 200, 2},
        BodilessCase{"HEAD", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, 2},
        BodilessCase{"GET", "HTTP/1.1 204 No Content\r\n\r\n", 204, 2},
        BodilessCase{"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", 304, 2},
        BodilessCase{"POST", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"
                             "Content-Length: 0\r\n\r\n", 201, 1}));

struct PathCase {
  const char* target;    // after the server's origin
  const char* path;
  const char* received;  // the request target the server gets; none: the forward fails
  const char* failure = nullptr;  // then with this text, followed by the target
};

constexpr const char* other_host =
    "the delivered path would send the request to another host or port than the target ";
constexpr const char* outside =
    "the delivered path would send the request outside the path of the target ";

class ForwardEventPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ForwardEventPath, NeverLeavesTheTargetsHostPortOrPath) {
  const auto& c = GetParam();
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  const std::string target = server.url() + c.target;
  auto r = request();
  r.path = c.path;
  auto result = forward(ctx, target, r);
  if (c.received == nullptr) {
    EXPECT_EQ(failure(result), c.failure + Url::parse(target).href());
    EXPECT_TRUE(server.seen().empty());
  } else {
    EXPECT_EQ(result.payload.status, 200);
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].target, c.received);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardEventPath,
    ::testing::Values(
        PathCase{"", "@127.0.0.1:1/x", nullptr, other_host},
        PathCase{"", "@localhost/x", nullptr, other_host},
        PathCase{"/api", "@127.0.0.1:1/x", "/api@127.0.0.1:1/x"},
        PathCase{"", "/a@127.0.0.1:1/x", "/a@127.0.0.1:1/x"},
        PathCase{"", "//127.0.0.1:1/x", "//127.0.0.1:1/x"},
        PathCase{"/hooks/stripe", "/../../admin", nullptr, outside},
        PathCase{"/hooks/stripe", "/%2e%2e/%2E%2E/admin", nullptr, outside},
        PathCase{"/hooks/stripe", "/x/../../../admin", nullptr, outside},
        PathCase{"/hooks/stripe", "/..", nullptr, outside},
        PathCase{"/hooks/stripe", "/.%2E/stripe-admin", nullptr, outside},
        PathCase{"/hooks/stripe", "/..\\..\\admin", nullptr, outside},
        PathCase{"/hooks/stripe", "\\..\\stripe-admin", nullptr, outside},
        PathCase{"/hooks/stripe", "-x/../../admin", nullptr, outside},
        PathCase{"/hooks/stripe", "-x/../../stripe-admin", nullptr, outside},
        PathCase{"/hooks/stripe/", "/../../admin", nullptr, outside},
        PathCase{"/hooks/stripe?own=1", "/x/../../admin", nullptr, outside},
        PathCase{"/hooks/stripe", "", "/hooks/stripe"},
        PathCase{"/hooks/stripe", "/", "/hooks/stripe/"},
        PathCase{"/hooks/stripe", "/a/../b", "/hooks/stripe/b"},
        PathCase{"/hooks/stripe", "/./x/.", "/hooks/stripe/x/"},
        PathCase{"/hooks/stripe", "/x/..", "/hooks/stripe/"},
        PathCase{"/hooks/stripe", "/../stripe/x", "/hooks/stripe/x"},
        PathCase{"/hooks/stripe", "/%2e%2e%2Fadmin", "/hooks/stripe/%2e%2e%2Fadmin"},
        PathCase{"/hooks/stripe/", "/a", "/hooks/stripe/a"},
        // Without a "/" of its own, a path continues the target's last segment.
        PathCase{"/hooks/stripe", "-x/./y", "/hooks/stripe-x/y"},
        PathCase{"/hooks/stripe", "-x/y/..", "/hooks/stripe-x/"},
        PathCase{"/hooks/stripe", "-x/../y", nullptr, outside},
        PathCase{"/hooks/stripe/", "", "/hooks/stripe"},
        PathCase{"", "/../admin", "/admin"},
        PathCase{"/", "/x/../../admin", "/admin"}));

TEST(ForwardEvent, AQueryWithAHashArrivesWhole) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  auto r = request();
  r.query = "a=1#b=2&c=#3";
  EXPECT_EQ(forward(ctx, server.url() + "/in", r).payload.status, 200);
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].target, "/in/hooks?a=1%23b=2&c=%233");
}

TEST(ForwardEvent, FailureTextsNameTheTargetWithoutItsCredentials) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  const std::string origin = server.url().substr(std::string_view("http://").size());
  auto r = request();
  r.path = "/../x";
  auto outside = forward(ctx, "http://user:secret@" + origin + "/in", r);
  EXPECT_EQ(failure(outside), "the delivered path would send the request outside the path of the "
                              "target http://" + origin + "/in");
  r.path = "@localhost/x";
  auto elsewhere = forward(ctx, "http://user:secret@" + origin, r);
  EXPECT_EQ(failure(elsewhere), "the delivered path would send the request to another host or port "
                                "than the target http://" + origin + "/");
  EXPECT_TRUE(server.seen().empty());
}

TEST(ForwardEvent, APathCannotChangeTheTargetsCredentials) {
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  const std::string origin = server.url().substr(std::string_view("http://").size());
  auto r = request();
  r.path = "@" + origin + "/x";
  auto result = forward(ctx, "http://user:secret@" + origin, r);
  EXPECT_EQ(failure(result), "the delivered path would send the request to another host or port "
                             "than the target http://" + origin + "/");
  EXPECT_TRUE(server.seen().empty());
}

struct HeaderCase {
  const char* method;
  const char* body;
  Headers headers;
  Headers expected;  // what the target receives; "{host}" stands for the server's host and port
};

class ForwardClientHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ForwardClientHeaders, AddsOnlyWhatFramingNeeds) {
  const auto& c = GetParam();
  boost::asio::io_context ctx;
  KeepAliveServer server(ctx, {ok_answer});
  auto r = request(c.method, c.body);
  r.headers = c.headers;
  EXPECT_EQ(forward(ctx, server.url(), r).payload.status, 200);
  ASSERT_EQ(server.seen().size(), 1u);
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  Headers expected = c.expected;
  for (auto& h : expected) {
    if (h.second == "{host}") h.second = "127.0.0.1:" + port;
  }
  EXPECT_EQ(server.seen()[0].headers, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardClientHeaders,
    ::testing::Values(
        HeaderCase{"GET", "", {}, {{"Host", "{host}"}}},
        HeaderCase{"DELETE", "", {{"X-A", "1"}}, {{"Host", "{host}"}, {"X-A", "1"}}},
        HeaderCase{"POST", "", {}, {{"Host", "{host}"}, {"Content-Length", "0"}}},
        HeaderCase{"PUT", "aGk=", {{"host", "example.com"}, {"Content-Type", "a/b"}},
                   {{"Host", "example.com"}, {"Content-Type", "a/b"}, {"Content-Length", "2"}}},
        HeaderCase{"POST", "aGk=", {{"content-length", "2"}}, {{"Host", "{host}"}, {"Content-Length", "2"}}},
        HeaderCase{"POST", "aGk=", {{"Content-Length", "7"}, {"Transfer-Encoding", "chunked"}},
                   {{"Host", "{host}"}, {"Content-Length", "2"}}}));

struct NoProxyCase {
  const char* list;
  const char* host;
  bool covers;
};

class NoProxy : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxy, CoversTheHostAndItsSubdomains) {
  EXPECT_EQ(no_proxy_covers(GetParam().list, GetParam().host), GetParam().covers);
}

INSTANTIATE_TEST_SUITE_P(Table, NoProxy,
                         ::testing::Values(NoProxyCase{"", "localhost", false},
                                           NoProxyCase{"*", "example.com", true},
                                           NoProxyCase{"localhost,127.0.0.1", "127.0.0.1", true},
                                           NoProxyCase{" LocalHost ", "localhost", true},
                                           NoProxyCase{"example.com", "api.example.com", true},
                                           NoProxyCase{".example.com", "example.com", true},
                                           NoProxyCase{"ample.com", "example.com", false},
                                           NoProxyCase{"::1", "[::1]", true},
                                           NoProxyCase{"127.0.0.0/8", "127.0.0.1", false},
                                           NoProxyCase{"a.example.com", "example.com", false}));

struct ProxyCase {
  const char* no_proxy;
  bool through_proxy;
};

class ForwardClientProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ForwardClientProxy, GoesThroughTheProxyUnlessNoProxyCoversTheTarget) {
  boost::asio::io_context ctx;
  KeepAliveServer proxy(ctx, {ok_answer});
  KeepAliveServer target(ctx, {ok_answer});
  // As a user sets them: libcurl reads them too.
  test::ScopedEnv http_proxy("http_proxy", proxy.url());
  test::ScopedEnv no_proxy("no_proxy", std::string(GetParam().no_proxy));
  test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
  test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  auto client = forward_client(ctx.get_executor());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(forward_with(ctx, client, target.url(), request()).payload.status, 200);
  }
  if (GetParam().through_proxy) {
    ASSERT_EQ(proxy.seen().size(), 2u);
    EXPECT_EQ(proxy.seen()[0].target, target.url() + "/hooks");
    // A fresh connection for every request: none to send a request again on.
    EXPECT_EQ(proxy.connections(), 2u);
    EXPECT_TRUE(target.seen().empty());
  } else {
    EXPECT_TRUE(proxy.seen().empty());
    EXPECT_EQ(target.seen().size(), 2u);
    EXPECT_EQ(target.connections(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardClientProxy,
                         ::testing::Values(ProxyCase{"", true}, ProxyCase{"example.com", true},
                                           ProxyCase{"127.0.0.1", false}, ProxyCase{"*", false}));

// A proxy named by a name: the client looks it up itself (libcurl is
// handed the addresses), within the forward's time-out.
TEST(ForwardClientProxy, AProxyByNameIsLookedUpByTheClient) {
  boost::asio::io_context ctx;
  KeepAliveServer proxy(ctx, {ok_answer});
  KeepAliveServer target(ctx, {ok_answer});
  std::string named = proxy.url();
  named.replace(named.find("127.0.0.1"), 9, "localhost");
  test::ScopedEnv http_proxy("http_proxy", named);
  test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
  test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  auto client = forward_client(ctx.get_executor());
  const auto threads = detail::name_lookup_threads_started();
  EXPECT_EQ(forward_with(ctx, client, target.url(), request()).payload.status, 200);
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, target.url() + "/hooks");
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
}

struct CredentialCase {
  const char* userinfo;  // put before the target's host
  Headers headers;       // of the delivered request
  std::vector<std::string> authorization;  // what the target receives
};

class ForwardClientCredentials : public ::testing::TestWithParam<CredentialCase> {};

std::vector<std::string> authorization_values(const test::SeenRequest& seen) {
  std::vector<std::string> values;
  for (const auto& [name, value] : seen.headers) {
    if (equals_ignoring_ascii_case(name, "authorization")) values.push_back(value);
  }
  return values;
}

TEST_P(ForwardClientCredentials, BothWaysSendThemAsLibcurlDoes) {
  const auto& c = GetParam();
  for (const bool through_libcurl : {false, true}) {
    boost::asio::io_context ctx;
    KeepAliveServer proxy(ctx, {ok_answer});
    KeepAliveServer target(ctx, {ok_answer});
    // A proxy sends the forward through libcurl; without one the pool takes it.
    test::ScopedEnv http_proxy("http_proxy",
                               through_libcurl ? std::optional<std::string>(proxy.url()) : std::nullopt);
    test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    test::ScopedEnv all_proxy("all_proxy", std::nullopt);
    test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
    test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
    const std::string url = "http://" + std::string(c.userinfo) +
                            target.url().substr(std::string_view("http://").size()) + "/in";
    auto r = request();
    r.headers = c.headers;
    EXPECT_EQ(forward(ctx, url, r).payload.status, 200);
    const auto& seen = through_libcurl ? proxy.seen() : target.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(authorization_values(seen[0]), c.authorization)
        << (through_libcurl ? "through libcurl" : "through the pool");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardClientCredentials,
    ::testing::Values(
        CredentialCase{"", {}, {}},
        CredentialCase{"user:secret@", {}, {"Basic dXNlcjpzZWNyZXQ="}},
        CredentialCase{"user@", {}, {"Basic dXNlcjo="}},
        CredentialCase{":secret@", {}, {"Basic OnNlY3JldA=="}},
        CredentialCase{"a%40b:p%3Aq%25@", {}, {"Basic YUBiOnA6cSU="}},
        CredentialCase{"user:secret@", {{"authorization", "Bearer x"}}, {"Bearer x"}}));

// ---- One request whichever way it goes --------------------------------------
//
// A plain-http target with no proxy is reached over the pool's connections;
// with http_proxy set, the same target is reached through libcurl, and the
// proxy (a recorder that answers every request itself) reads what libcurl
// sends. The same cases run both ways.

// The third way, libcurl to an https target, is only in the tests that
// name it.
enum class Way { pool, libcurl, https };

std::string way_name(Way way) {
  switch (way) {
    case Way::pool: return "through the pool";
    case Way::libcurl: return "through libcurl";
    case Way::https: return "through libcurl over https";
  }
  return "";
}

// Sets the proxy environment for one way: none for the pool and https,
// `proxy` for libcurl, which reads it too.
class WayEnvironment {
 public:
  WayEnvironment(Way way, const std::string& proxy)
      : http_proxy_("http_proxy", way == Way::libcurl ? std::optional<std::string>(proxy) : std::nullopt),
        https_proxy_("https_proxy", std::nullopt),
        upper_https_proxy_("HTTPS_PROXY", std::nullopt),
        no_proxy_("no_proxy", std::nullopt),
        all_proxy_("all_proxy", std::nullopt),
        upper_all_proxy_("ALL_PROXY", std::nullopt),
        upper_no_proxy_("NO_PROXY", std::nullopt) {}

 private:
  test::ScopedEnv http_proxy_;
  test::ScopedEnv https_proxy_;
  test::ScopedEnv upper_https_proxy_;
  test::ScopedEnv no_proxy_;
  test::ScopedEnv all_proxy_;
  test::ScopedEnv upper_all_proxy_;
  test::ScopedEnv upper_no_proxy_;
};

// What reached the wire: the target's requests by the pool, the proxy's by
// libcurl, whose request targets then hold the target's origin, taken off
// here after checking it.
std::vector<test::SeenRequest> seen_by(Way way, const KeepAliveServer& target, const KeepAliveServer& proxy) {
  if (way == Way::pool) {
    EXPECT_TRUE(proxy.seen().empty());
    return target.seen();
  }
  EXPECT_TRUE(target.seen().empty());
  std::vector<test::SeenRequest> seen = proxy.seen();
  for (auto& request : seen) {
    EXPECT_TRUE(request.target.starts_with(target.url() + "/")) << request.target;
    if (request.target.starts_with(target.url())) request.target.erase(0, target.url().size());
  }
  return seen;
}

struct FramingCase {
  const char* name;
  const char* method;
  std::string body;  // as the target must read it
  Headers headers;   // delivered
  Headers expected;  // what the target reads; "{host}" for the target's host and port
};

class ForwardBothWaysFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ForwardBothWaysFraming, TheTargetReadsOneRequestFramedByTheDeliveredBody) {
  const auto& c = GetParam();
  for (const Way way : {Way::pool, Way::libcurl}) {
    boost::asio::io_context ctx;
    KeepAliveServer proxy(ctx, {ok_answer});
    KeepAliveServer target(ctx, {ok_answer});
    WayEnvironment environment(way, proxy.url());
    auto r = request(c.method, base64_encode(c.body));
    r.headers = c.headers;
    auto result = forward(ctx, target.url(), r, std::chrono::milliseconds(3000));
    EXPECT_EQ(result.payload.status, 200) << way_name(way) << ": " << result.payload.error.value_or("");
    const auto seen = seen_by(way, target, proxy);
    ASSERT_EQ(seen.size(), 1u) << way_name(way);
    Headers expected = c.expected;
    for (auto& h : expected) {
      if (h.second == "{host}") h.second = target.url().substr(std::string_view("http://").size());
    }
    EXPECT_EQ(seen[0].method, c.method) << way_name(way);
    EXPECT_EQ(seen[0].target, "/hooks") << way_name(way);
    EXPECT_EQ(seen[0].headers, expected) << way_name(way);
    EXPECT_TRUE(seen[0].body == c.body) << way_name(way);
  }
}

const std::string smuggled = "GET /admin/delete-everything HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string two_mib(2 * 1024 * 1024, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardBothWaysFraming,
    ::testing::Values(
        FramingCase{"LengthZeroWithARequestInTheBody", "POST", smuggled, {{"Content-Length", "0"}},
                    {{"Host", "{host}"}, {"Content-Length", std::to_string(smuggled.size())}}},
        FramingCase{"LengthLongerThanTheBody", "POST", "hi", {{"content-length", "999"}},
                    {{"Host", "{host}"}, {"Content-Length", "2"}}},
        FramingCase{"ChunkedAndALength", "PUT", "hi",
                    {{"Transfer-Encoding", "chunked"}, {"X-A", "1"}, {"Content-Length", "2"}},
                    {{"Host", "{host}"}, {"X-A", "1"}, {"Content-Length", "2"}}},
        FramingCase{"MatchingLength", "POST", "hi", {{"content-length", "2"}, {"X-A", "1"}},
                    {{"Host", "{host}"}, {"X-A", "1"}, {"Content-Length", "2"}}},
        FramingCase{"ConnectionHeaders", "POST", "hi",
                    {{"Connection", "close, X-Hop"}, {"X-Hop", "1"}, {"Keep-Alive", "timeout=5"},
                     {"TE", "trailers"}, {"Trailer", "X-T"}, {"Upgrade", "h2c"}, {"x-keep", "1"},
                     {"Proxy-Connection", "keep-alive"}, {"connection", "x-other"}, {"X-Other", "2"}},
                    {{"Host", "{host}"}, {"x-keep", "1"}, {"Content-Length", "2"}}},
        FramingCase{"EmptyValue", "PATCH", "", {{"X-Empty", ""}, {"Content-Type", "a/b"}},
                    {{"Host", "{host}"}, {"X-Empty", ""}, {"Content-Type", "a/b"}, {"Content-Length", "0"}}},
        FramingCase{"BodyOfAGet", "GET", "q", {{"Accept", "x/y"}},
                    {{"Host", "{host}"}, {"Accept", "x/y"}, {"Content-Length", "1"}}},
        FramingCase{"DeleteWithoutBody", "DELETE", "", {{"Content-Length", "5"}}, {{"Host", "{host}"}}},
        FramingCase{"ProxyCredentialsOfTheSender", "POST", "hi",
                    {{"Proxy-Authorization", "Basic c2VuZGVyOnNlY3JldA=="}, {"X-A", "1"},
                     {"proxy-authorization", "Bearer t"}},
                    {{"Host", "{host}"}, {"X-A", "1"}, {"Content-Length", "2"}}},
        FramingCase{"LargeBodyAsked", "POST", two_mib, {{"Host", "example.com"}},
                    {{"Host", "example.com"}, {"Content-Length", std::to_string(two_mib.size())}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TargetCase {
  const char* name;
  const char* target;  // after the target's origin
  const char* path;    // "{other}" stands for another server's port
  const char* query;
  const char* received;  // the request target the target reads
};

class ForwardBothWaysTarget : public ::testing::TestWithParam<TargetCase> {};

std::string with_host(std::string text, std::string_view host) {
  for (auto at = text.find("{host}"); at != std::string::npos; at = text.find("{host}")) {
    text.replace(at, 6, host);
  }
  return text;
}

std::string with_port(std::string text, std::string_view port) {
  for (auto at = text.find("{other}"); at != std::string::npos; at = text.find("{other}")) {
    text.replace(at, 7, port);
  }
  return text;
}

TEST_P(ForwardBothWaysTarget, SameRequestTargetAtTheTargetsHostAndPort) {
  const auto& c = GetParam();
  for (const Way way : {Way::pool, Way::libcurl}) {
    boost::asio::io_context ctx;
    KeepAliveServer proxy(ctx, {ok_answer});
    KeepAliveServer target(ctx, {ok_answer});
    KeepAliveServer other(ctx, {ok_answer});
    const std::string other_port = other.url().substr(other.url().rfind(':') + 1);
    WayEnvironment environment(way, proxy.url());
    auto r = request();
    r.path = with_port(c.path, other_port);
    r.query = with_port(c.query, other_port);
    auto result = forward(ctx, target.url() + c.target, r, std::chrono::milliseconds(3000));
    EXPECT_EQ(result.payload.status, 200) << way_name(way) << ": " << result.payload.error.value_or("");
    EXPECT_TRUE(other.seen().empty()) << way_name(way);
    EXPECT_EQ(other.connections(), 0u) << way_name(way);
    const auto seen = seen_by(way, target, proxy);
    ASSERT_EQ(seen.size(), 1u) << way_name(way);
    EXPECT_EQ(seen[0].target, with_port(c.received, other_port)) << way_name(way);
    Headers hosts;
    for (const auto& h : seen[0].headers) {
      if (equals_ignoring_ascii_case(h.first, "host")) hosts.push_back(h);
    }
    EXPECT_EQ(hosts, (Headers{{"Host", target.url().substr(std::string_view("http://").size())}}))
        << way_name(way);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardBothWaysTarget,
    ::testing::Values(
        TargetCase{"BackslashAt", "", "\\@127.0.0.1:{other}/x", "", "/@127.0.0.1:{other}/x"},
        TargetCase{"BackslashAtUnderAPath", "/in", "\\@127.0.0.1:{other}/x", "",
                   "/in/@127.0.0.1:{other}/x"},
        TargetCase{"SlashesAt", "", "//127.0.0.1:{other}/x", "", "//127.0.0.1:{other}/x"},
        TargetCase{"AtInTheQuery", "", "/x", "a@127.0.0.1:{other}/", "/x?a@127.0.0.1:{other}/"},
        TargetCase{"Space", "", "/a b", "q=a b", "/a%20b?q=a%20b"},
        TargetCase{"NonAscii", "", "/caf\xc3\xa9", "q=\xc3\xa9&r=\xff", "/caf%C3%A9?q=%C3%A9&r=%EF%BF%BD"},
        TargetCase{"QuotesAndAngles", "", "/\"<x>\"", "q=\"<x>\"&'",
                   "/%22%3Cx%3E%22?q=%22%3Cx%3E%22&%27"},
        TargetCase{"LeftAsTheyAre", "", "/[a]{b}|^`%zz", "[a]{b}|^`%zz&\\",
                   "/[a]%7Bb%7D|^%60%zz?[a]{b}|^`%zz&\\"},
        TargetCase{"DotSegmentsResolvedOnce", "/in", "/a/./b/../c/%2e%2e/%2E/d", "", "/in/a/d"},
        TargetCase{"FragmentOfTheTargetLeftOut", "/in#frag?x", "/hooks", "a=1", "/in/hooks?a=1"},
        TargetCase{"FragmentAfterTheTargetsQuery", "/in?own=1#frag", "/a/../b", "", "/in/b"}),
    [](const auto& info) { return std::string(info.param.name); });

// A target, or proxy, that keeps the bytes of each connection as they come:
// it reads until the client has sent nothing for a while, then answers and
// closes the connection.
class RawRecorder {
 public:
  explicit RawRecorder(boost::asio::io_context& ctx)
      : acceptor_(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        received_(std::make_shared<std::vector<std::string>>()) {
    test::serve_connections(acceptor_, [received = received_](boost::asio::ip::tcp::socket socket) {
      return serve(std::move(socket), received);
    });
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  const std::vector<std::string>& received() const { return *received_; }

 private:
  static boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket,
                                            std::shared_ptr<std::vector<std::string>> received) {
    using namespace boost::asio::experimental::awaitable_operators;
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    std::string bytes;
    std::array<char, 64 * 1024> chunk;
    for (;;) {
      boost::asio::steady_timer quiet(socket.get_executor(), std::chrono::milliseconds(300));
      auto got = co_await (socket.async_read_some(boost::asio::buffer(chunk), tuple) ||
                           quiet.async_wait(tuple));
      if (got.index() == 1) break;
      auto [ec, n] = std::get<0>(got);
      bytes.append(chunk.data(), n);
      if (ec) break;
    }
    received->push_back(std::move(bytes));
    co_await boost::asio::async_write(
        socket, boost::asio::buffer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", 62),
        tuple);
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<std::vector<std::string>> received_;
};

struct BytesCase {
  const char* name;
  const char* method;
  std::string body;
  Headers headers;       // delivered
  const char* expected;  // after the request line; "{host}" for the target's host and port
};

class ForwardBothWaysBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(ForwardBothWaysBytes, BothWaysSendTheSameBytes) {
  const auto& c = GetParam();
  for (const Way way : {Way::pool, Way::libcurl}) {
    boost::asio::io_context ctx;
    RawRecorder proxy(ctx);
    RawRecorder target(ctx);
    WayEnvironment environment(way, proxy.url());
    auto r = request(c.method, base64_encode(c.body));
    r.path = "/in/a b";
    r.query = "q=\xc3\xa9";
    r.headers = c.headers;
    auto result = forward(ctx, "http://user:pw@" + target.url().substr(7), r,
                          std::chrono::milliseconds(3000));
    EXPECT_EQ(result.payload.status, 200) << way_name(way) << ": " << result.payload.error.value_or("");
    const auto& received = way == Way::pool ? target.received() : proxy.received();
    EXPECT_TRUE((way == Way::pool ? proxy : target).received().empty()) << way_name(way);
    ASSERT_EQ(received.size(), 1u) << way_name(way);
    const std::string origin = target.url().substr(7);
    const std::string request_target = "/in/a%20b?q=%C3%A9";
    std::string expected = std::string(c.method) + " " +
                           (way == Way::pool ? request_target : target.url() + request_target) +
                           " HTTP/1.1\r\n" + with_host(c.expected, origin) + c.body;
    EXPECT_EQ(received[0], expected) << way_name(way);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardBothWaysBytes,
    ::testing::Values(
        BytesCase{"Post", "POST", smuggled,
                  {{"X-A", "1"}, {"Content-Length", "0"}, {"Empty", ""}, {"Connection", "x-hop"},
                   {"X-Hop", "1"}, {"Transfer-Encoding", "chunked"}, {"Content-Type", "text/plain"}},
                  "Host: {host}\r\nAuthorization: Basic dXNlcjpwdw==\r\nX-A: 1\r\nEmpty:\r\n"
                  "Content-Type: text/plain\r\nContent-Length: 50\r\n\r\n"},
        BytesCase{"GetWithOwnHostAndAuthorization", "GET", "",
                  {{"authorization", "Bearer t"}, {"host", "example.com"}, {"Content-Length", "3"}},
                  "Host: example.com\r\nauthorization: Bearer t\r\n\r\n"},
        BytesCase{"SeveralHostsAndAnEmptyOne", "DELETE", "",
                  {{"X-A", "1"}, {"HOST", ""}, {"host", "b.example"}},
                  "Host:\r\nAuthorization: Basic dXNlcjpwdw==\r\nX-A: 1\r\n\r\n"},
        BytesCase{"ExpectLeftOut", "POST", "hi", {{"Expect", "100-continue"}, {"X-A", "1"}},
                  "Host: {host}\r\nAuthorization: Basic dXNlcjpwdw==\r\nX-A: 1\r\n"
                  "Content-Length: 2\r\n\r\n"},
        BytesCase{"HeadWithABody", "HEAD", "abc", {},
                  "Host: {host}\r\nAuthorization: Basic dXNlcjpwdw==\r\nContent-Length: 3\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A target over https that records each request it reads, answering each
// with `ok_answer`. It takes HTTP/2 by ALPN when the client offers it, as
// such servers do, else HTTP/1.1, and keeps what each client offered.
class HttpsTarget {
 public:
  HttpsTarget(boost::asio::io_context& ctx, const test::TestCertificates& certificates)
      : acceptor_(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        tls_(boost::asio::ssl::context::tls_server),
        seen_(std::make_shared<std::vector<test::SeenRequest>>()) {
    tls_.use_certificate_chain_file(certificates.cert());
    tls_.use_private_key_file(certificates.key(), boost::asio::ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(tls_.native_handle(), &HttpsTarget::select_protocol, &offered_);
    test::serve_connections(acceptor_, [this](boost::asio::ip::tcp::socket socket) {
      return serve(std::move(socket), tls_, seen_);
    });
  }

  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  const std::vector<test::SeenRequest>& seen() const { return *seen_; }
  // What each client offered by ALPN, in its order (none: no ALPN at all).
  const std::vector<std::vector<std::string>>& offered() const { return offered_; }

 private:
  static int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length,
                             const unsigned char* in, unsigned in_length, void* data) {
    auto& offered = *static_cast<std::vector<std::vector<std::string>>*>(data);
    std::vector<std::string> protocols;
    for (unsigned i = 0; i < in_length && i + 1 + in[i] <= in_length; i += 1 + in[i]) {
      protocols.emplace_back(reinterpret_cast<const char*>(in + i + 1), in[i]);
    }
    offered.push_back(protocols);
    for (const char* wanted : {"h2", "http/1.1"}) {
      for (unsigned i = 0; i < in_length && i + 1 + in[i] <= in_length; i += 1 + in[i]) {
        if (std::string_view(reinterpret_cast<const char*>(in + i + 1), in[i]) == wanted) {
          *out = in + i + 1;
          *out_length = in[i];
          return SSL_TLSEXT_ERR_OK;
        }
      }
    }
    return SSL_TLSEXT_ERR_NOACK;
  }

  static boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket,
                                            boost::asio::ssl::context& tls,
                                            std::shared_ptr<std::vector<test::SeenRequest>> seen) {
    namespace http = boost::beast::http;
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), tls);
    auto [handshake] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, tuple);
    if (handshake) co_return;
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple);
      if (ec) co_return;
      auto request = parser.release();
      seen->push_back(test::seen_request(request, std::move(request.body())));
      auto [written, m] = co_await boost::asio::async_write(stream, boost::asio::buffer(ok_answer), tuple);
      if (written) co_return;
    }
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ssl::context tls_;
  std::shared_ptr<std::vector<test::SeenRequest>> seen_;
  std::vector<std::vector<std::string>> offered_;
};

// A forward offers HTTP/1.1 alone, so a target that would take HTTP/2 gets
// the request as HTTP/1.1, the same bytes as on every other way.
TEST(ForwardHttps, OffersAndSpeaksHttp11Only) {
  test::TestCertificates certificates("127.0.0.1");
  test::ScopedEnv ca("SSL_CERT_FILE", certificates.ca());
  test::ScopedEnv https_proxy("https_proxy", std::nullopt);
  test::ScopedEnv upper_https_proxy("HTTPS_PROXY", std::nullopt);
  test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
  boost::asio::io_context ctx;
  HttpsTarget target(ctx, certificates);
  auto result = forward(ctx, target.url(), request("POST", base64_encode("hi")), std::chrono::milliseconds(3000));
  EXPECT_EQ(result.payload.status, 200) << result.payload.error.value_or("");
  EXPECT_EQ(target.offered(), (std::vector<std::vector<std::string>>{{"http/1.1"}}));
  ASSERT_EQ(target.seen().size(), 1u);
  EXPECT_EQ(target.seen()[0].body, "hi");
}

// libcurl's own way to an https target: the same request, at the checked
// host and port.
TEST(ForwardHttps, OneRequestAtTheCheckedUrl) {
  struct Case {
    const char* path;  // "{other}" stands for another server's port
    Headers headers;
    std::string body;
    const char* received;
  };
  const std::vector<Case> cases{
      {"\\@127.0.0.1:{other}/x", {}, "hi", "/@127.0.0.1:{other}/x"},
      {"/a b/\xc3\xa9\"<>", {}, "hi", "/a%20b/%C3%A9%22%3C%3E"},
      {"/x", {{"Content-Length", "0"}, {"Connection", "x-hop"}, {"X-Hop", "1"}}, smuggled, "/x"},
      {"/x", {{"Content-Length", "999"}}, "hi", "/x"},
      {"/x", {{"Proxy-Authorization", "Basic c2VuZGVyOnNlY3JldA=="}}, "hi", "/x"},
  };
  test::TestCertificates certificates("127.0.0.1");
  test::ScopedEnv ca("SSL_CERT_FILE", certificates.ca());
  test::ScopedEnv https_proxy("https_proxy", std::nullopt);
  test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    boost::asio::io_context ctx;
    HttpsTarget target(ctx, certificates);
    KeepAliveServer other(ctx, {ok_answer});
    const std::string other_port = other.url().substr(other.url().rfind(':') + 1);
    auto r = request("POST", base64_encode(c.body));
    r.path = with_port(c.path, other_port);
    r.headers = c.headers;
    auto result = forward(ctx, target.url(), r, std::chrono::milliseconds(3000));
    EXPECT_EQ(result.payload.status, 200) << result.payload.error.value_or("");
    EXPECT_EQ(other.connections(), 0u);
    ASSERT_EQ(target.seen().size(), 1u);
    const auto& seen = target.seen()[0];
    EXPECT_EQ(seen.target, with_port(c.received, other_port));
    EXPECT_EQ(seen.headers, (Headers{{"Host", target.url().substr(std::string_view("https://").size())},
                                     {"Content-Length", std::to_string(c.body.size())}}));
    EXPECT_TRUE(seen.body == c.body);
  }
}

// ---- The target's answer, once, whichever way -------------------------------

// One request's part in a target's script: the answer, written as soon as
// the request's head is read; then the rest of the request read, or none
// of it; then the connection closed, or kept open; and stray bytes written
// after the answer, late: once the next request on the same connection has
// come (before that request is answered), or the connection has ended.
struct Scene {
  std::string answer;
  std::string stray = {};
  bool read_body = true;
  bool close = false;
  std::string rest = {};  // the rest of the answer, written once the request's body is read
  // As Go's server does with a large body its handler left unread: reads
  // this much of the body (and no more of it) before the answer; after
  // the answer shuts its sending side down; and closes the connection
  // after this long, reading nothing (so the system resets it: the rest of
  // the request is unread).
  std::size_t read_first = 0;
  bool half_close = false;
  std::chrono::milliseconds linger{0};
};

// A target, or proxy, that plays its scenes in turn, request after
// request, counted across its connections. Over TLS when given
// certificates.
class ScriptedTarget {
 public:
  ScriptedTarget(boost::asio::io_context& ctx, std::vector<Scene> scenes,
                 const test::TestCertificates* certificates = nullptr)
      : acceptor_(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        state_(std::make_shared<State>()) {
    state_->scenes = std::move(scenes);
    if (certificates != nullptr) {
      state_->tls.emplace(boost::asio::ssl::context::tls_server);
      state_->tls->use_certificate_chain_file(certificates->cert());
      state_->tls->use_private_key_file(certificates->key(), boost::asio::ssl::context::pem);
    }
    test::serve_connections(acceptor_, [state = state_](boost::asio::ip::tcp::socket socket) {
      ++state->connections;
      return serve(std::move(socket), state);
    });
  }

  std::string url() const {
    return (state_->tls ? "https" : "http") + std::string("://127.0.0.1:") +
           std::to_string(acceptor_.local_endpoint().port());
  }

  // Connections accepted from now on take in at most about `bytes` that
  // have not been read (and the system does not grow that on its own), so
  // that a large request cannot all go before the target has read it.
  void limit_receive_buffer(int bytes) {
    acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(bytes));
  }
  const std::vector<test::SeenRequest>& seen() const { return state_->seen; }
  std::size_t connections() const { return state_->connections; }

  // Whether every request seen has been read to its end, or its connection
  // has ended.
  bool settled() const { return state_->settled == state_->seen.size(); }

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  struct State {
    std::vector<Scene> scenes;
    std::optional<boost::asio::ssl::context> tls;
    std::vector<test::SeenRequest> seen;  // with the body of each request read to its end
    std::size_t connections = 0;
    std::size_t settled = 0;
  };

  static boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket,
                                            std::shared_ptr<State> state) {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    if (!state->tls) {
      co_await play(socket, *state);
      co_return;
    }
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), *state->tls);
    auto [handshake] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, tuple);
    if (!handshake) co_await play(stream, *state);
  }

  // The next request's head, or none when the connection has ended.
  template <class Stream>
  static boost::asio::awaitable<std::unique_ptr<Parser>> read_head(Stream& stream,
                                                                   boost::beast::flat_buffer& buffer) {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto parser = std::make_unique<Parser>();
    parser->body_limit(16 * 1024 * 1024);
    auto [ec, n] = co_await boost::beast::http::async_read_header(stream, buffer, *parser, tuple);
    if (ec) parser.reset();
    co_return parser;
  }

  template <class Stream>
  static boost::asio::awaitable<void> play(Stream& stream, State& state) {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    std::unique_ptr<Parser> parser;
    for (;;) {
      if (!parser) parser = co_await read_head(stream, buffer);
      if (!parser) co_return;
      const std::size_t at = state.seen.size();
      const Scene scene = state.scenes[at % state.scenes.size()];
      state.seen.push_back(test::seen_request(parser->get()));
      // The request is settled however this turn ends.
      struct Settles {
        std::size_t& settled;
        ~Settles() { ++settled; }
      } const settles{state.settled};
      for (std::size_t read = 0; read < scene.read_first;) {
        read += buffer.size();
        buffer.consume(buffer.size());
        if (read >= scene.read_first) break;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), tuple);
        if (ec) co_return;
        buffer.commit(n);
      }
      auto [written, m] = co_await boost::asio::async_write(stream, boost::asio::buffer(scene.answer), tuple);
      if (written) co_return;
      if (scene.half_close) {
        boost::system::error_code ignored;
        stream.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      }
      if (scene.close) {
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, scene.linger);
        co_await wait.async_wait(tuple);
        co_return;
      }
      // The connection stays open, and nothing more is read from it.
      if (!scene.read_body || scene.read_first > 0) {
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, std::chrono::seconds(60));
        co_await wait.async_wait(tuple);
        co_return;
      }
      if (!parser->is_done()) {
        auto [read_body, n] = co_await boost::beast::http::async_read(stream, buffer, *parser, tuple);
        if (read_body) co_return;
      }
      state.seen[at].body = std::move(parser->get().body());
      parser.reset();
      if (!scene.rest.empty()) {
        auto [rest, k] = co_await boost::asio::async_write(stream, boost::asio::buffer(scene.rest), tuple);
        if (rest) co_return;
      }
      if (scene.stray.empty()) continue;
      parser = co_await read_head(stream, buffer);
      if (!parser) co_return;
      auto [stray, k] = co_await boost::asio::async_write(stream, boost::asio::buffer(scene.stray), tuple);
      if (stray) co_return;
    }
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<State> state_;
};

const test::TestCertificates& loopback_certificates() {
  static const test::TestCertificates certificates("127.0.0.1");
  return certificates;
}

struct AnsweredBy {
  ForwardResult result;
  std::vector<test::SeenRequest> seen;  // request targets without the target's origin
  std::string origin;                   // the target's host and port
};

// Forwards `r` to a target that answers `answer` at the request's head, by
// `way`: to the answerer itself through the pool or over https, through the
// answerer as a proxy for libcurl's plain way.
AnsweredBy forward_to_answerer(Way way, const std::string& answer, records::Relayed r) {
  boost::asio::io_context ctx;
  ScriptedTarget plain(ctx, {Scene{answer}});
  ScriptedTarget proxy(ctx, {Scene{answer}});
  ScriptedTarget secure(ctx, {Scene{answer}}, &loopback_certificates());
  WayEnvironment environment(way, proxy.url());
  test::ScopedEnv ca("SSL_CERT_FILE", loopback_certificates().ca());
  const ScriptedTarget& target = way == Way::https ? secure : plain;
  AnsweredBy out{forward(ctx, target.url(), std::move(r), std::chrono::milliseconds(3000)), {},
                 target.url().substr(target.url().find("://") + 3)};
  // What is left of the request after the answer.
  const ScriptedTarget& answering = way == Way::libcurl ? proxy : target;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       !answering.settled() && std::chrono::steady_clock::now() < until;) {
    ctx.run_one_for(std::chrono::milliseconds(100));
  }
  out.seen = answering.seen();
  EXPECT_TRUE((way == Way::libcurl ? plain : proxy).seen().empty()) << way_name(way);
  for (auto& seen : out.seen) {
    if (seen.target.starts_with(target.url())) seen.target.erase(0, target.url().size());
  }
  return out;
}

// What a name resolved to is kept a few seconds, for both ways: new
// connections to it one after another, through the pool or through
// libcurl, cost one lookup between them.
TEST(ForwardClientNames, ANameIsLookedUpOnceForConnectionsOneAfterAnother) {
  test::TestCertificates certificates("localhost");
  test::ScopedEnv ca("SSL_CERT_FILE", certificates.ca());
  test::ScopedEnv http_proxy("http_proxy", std::nullopt);
  test::ScopedEnv https_proxy("https_proxy", std::nullopt);
  test::ScopedEnv upper_https_proxy("HTTPS_PROXY", std::nullopt);
  test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
  const auto by_name = [](std::string url) {
    return url.replace(url.find("127.0.0.1"), 9, "localhost");
  };
  boost::asio::io_context ctx;
  // After a 204 the pool keeps no connection: each forward connects anew.
  KeepAliveServer plain(ctx, {"HTTP/1.1 204 No Content\r\n\r\n"});
  HttpsTarget secure(ctx, certificates);
  auto client = forward_client(ctx.get_executor());
  const auto threads = detail::name_lookup_threads_started();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(forward_with(ctx, client, by_name(plain.url()), request()).payload.status, 204);
    const auto secured = forward_with(ctx, client, by_name(secure.url()), request());
    EXPECT_EQ(secured.payload.status, 200) << secured.payload.error.value_or("");
  }
  EXPECT_EQ(plain.connections(), 3u);
  EXPECT_EQ(secure.seen().size(), 3u);
  EXPECT_EQ(detail::name_lookup_threads_started() - threads, 1u);
}

// A delivered "Expect: 100-continue" is not passed on: the whole body is
// at hand and goes at once, so nothing waits for a go-ahead, and a target
// that refuses the expectation answers one request, which is the answer.
TEST(ForwardAnyWay, ARefusalAtTheHeadIsOneRequestAndTheAnswer) {
  for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
    auto r = request("POST", base64_encode("hello"));
    r.headers = {{"Expect", "100-continue"}, {"X-A", "1"}};
    const auto answered = forward_to_answerer(
        way, "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n", std::move(r));
    EXPECT_EQ(answered.result.payload.status, 417)
        << way_name(way) << ": " << answered.result.payload.error.value_or("");
    ASSERT_EQ(answered.seen.size(), 1u) << way_name(way);
    const auto& seen = answered.seen[0];
    EXPECT_EQ(seen.target, "/hooks") << way_name(way);
    EXPECT_EQ(seen.headers, (Headers{{"Host", answered.origin}, {"X-A", "1"}, {"Content-Length", "5"}}))
        << way_name(way);
    EXPECT_EQ(seen.body, "hello") << way_name(way);
  }
}

// The delivered body of a HEAD goes as any body does, framed by its
// length; the answer to HEAD ends at its head, whatever length it states.
TEST(ForwardAnyWay, AHeadWithABodyIsAnsweredAtItsHead) {
  for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
    const auto answered = forward_to_answerer(
        way, "HTTP/1.1 200 OK\r\nContent-Length: 60\r\nX-Size: 60\r\n\r\n",
        request("HEAD", base64_encode("abc")));
    EXPECT_EQ(json_text(answered.result.payload),
              R"({"body":"","headers":[["content-length","60"],["x-size","60"]],"id":"req_1",)"
              R"("status":200})")
        << way_name(way);
    ASSERT_EQ(answered.seen.size(), 1u) << way_name(way);
    EXPECT_EQ(answered.seen[0].method, "HEAD") << way_name(way);
    EXPECT_EQ(answered.seen[0].body, "abc") << way_name(way);
  }
}

// ---- What a target writes beside its answer, whichever way ------------------

// Where a forward goes to reach `answering` by `way`: the answerer itself
// through the pool or over https; for libcurl's plain way, a target that is
// never reached, through the answerer as its proxy.
std::string url_through(Way way, const ScriptedTarget& answering) {
  if (way != Way::libcurl) return answering.url();
  return "http://127.0.0.1:" + std::to_string(test::unused_port());
}

const std::string own_answer = "HTTP/1.1 202 Accepted\r\nContent-Length: 3\r\n\r\nown";

struct StrayCase {
  const char* name;
  const char* method;
  std::string answer;  // with no body by its status or by the request
  std::string stray;   // what the target writes after it all the same
  int status;
};

class ForwardAnyWayStray : public ::testing::TestWithParam<StrayCase> {};

// A body written after an answer that has none by its status or its
// request is no part of any answer: the next forward, sent at once, gets
// its own.
TEST_P(ForwardAnyWayStray, EveryNextForwardGetsItsOwnAnswer) {
  const auto& c = GetParam();
  for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
    boost::asio::io_context ctx;
    ScriptedTarget answering(ctx, {Scene{c.answer, c.stray}, Scene{own_answer}},
                             way == Way::https ? &loopback_certificates() : nullptr);
    WayEnvironment environment(way, answering.url());
    test::ScopedEnv ca("SSL_CERT_FILE", loopback_certificates().ca());
    auto client = forward_client(ctx.get_executor(), std::chrono::milliseconds(3000));
    const std::string url = url_through(way, answering);
    for (int round = 0; round < 12; ++round) {
      auto first = forward_with(ctx, client, url, request(c.method, ""));
      EXPECT_EQ(first.payload.status, c.status)
          << way_name(way) << ", round " << round << ": " << first.payload.error.value_or("");
      EXPECT_EQ(first.payload.body, "") << way_name(way) << ", round " << round;
      auto next = forward_with(ctx, client, url, request());
      EXPECT_EQ(next.payload.status, 202)
          << way_name(way) << ", round " << round << ": " << next.payload.error.value_or("");
      EXPECT_EQ(next.payload.body, base64_encode("own")) << way_name(way) << ", round " << round;
    }
    EXPECT_EQ(answering.seen().size(), 24u) << way_name(way);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardAnyWayStray,
    ::testing::Values(
        StrayCase{"NoContent", "POST", "HTTP/1.1 204 No Content\r\n\r\n", "a stray body", 204},
        StrayCase{"NoContentThenAWholeAnswer", "POST", "HTTP/1.1 204 No Content\r\n\r\n",
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray", 204},
        StrayCase{"NotModified", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
                  "stray", 304},
        StrayCase{"Head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "stray", 200}),
    [](const auto& info) { return std::string(info.param.name); });

// A target that answers as soon as it has a request's head and reads none
// of its body: the answer is the forward's, whether the target then closes
// the connection or keeps it open, and the connection is not used again.
TEST(ForwardAnyWay, AnAnswerBeforeTheBodyIsSentIsTheAnswer) {
  const std::string too_large = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\n\r\ntoo large";
  const std::string body = base64_encode(std::string(8 * 1024 * 1024, 'e'));
  for (const bool close : {true, false}) {
    for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
      const std::string what = way_name(way) + (close ? ", closing" : ", keeping the connection");
      boost::asio::io_context ctx;
      ScriptedTarget answering(ctx, {Scene{too_large, "", false, close}, Scene{own_answer}},
                               way == Way::https ? &loopback_certificates() : nullptr);
      WayEnvironment environment(way, answering.url());
      test::ScopedEnv ca("SSL_CERT_FILE", loopback_certificates().ca());
      auto client = forward_client(ctx.get_executor(), std::chrono::milliseconds(3000));
      const std::string url = url_through(way, answering);
      auto result = forward_with(ctx, client, url, request("POST", body));
      EXPECT_EQ(result.payload.status, 413) << what << ": " << result.payload.error.value_or("");
      EXPECT_EQ(result.payload.body, base64_encode("too large")) << what;
      auto next = forward_with(ctx, client, url, request());
      EXPECT_EQ(next.payload.status, 202) << what << ": " << next.payload.error.value_or("");
      EXPECT_EQ(answering.seen().size(), 2u) << what;
      EXPECT_EQ(answering.connections(), 2u) << what;
    }
  }
}

struct EarlyCase {
  const char* name;
  Scene scene;
  int status;
  bool whole;  // whether the target reads the whole request
};

class ForwardAnyWayEarly : public ::testing::TestWithParam<EarlyCase> {};

// A final answer that comes while the body is still being written: below
// 300 the body still goes whole, and the forward ends once both the answer
// and the request are whole; from 300 on the rest is not sent. Either way,
// the connection is not used again.
TEST_P(ForwardAnyWayEarly, BelowThreeHundredTheBodyStillGoesWhole) {
  const auto& c = GetParam();
  const std::string body(8 * 1024 * 1024, 'e');
  for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
    boost::asio::io_context ctx;
    ScriptedTarget answering(ctx, {c.scene, Scene{own_answer}},
                             way == Way::https ? &loopback_certificates() : nullptr);
    WayEnvironment environment(way, answering.url());
    test::ScopedEnv ca("SSL_CERT_FILE", loopback_certificates().ca());
    auto client = forward_client(ctx.get_executor(), std::chrono::milliseconds(5000));
    const std::string url = url_through(way, answering);
    auto result = forward_with(ctx, client, url, request("POST", base64_encode(body)));
    EXPECT_EQ(result.payload.status, c.status) << way_name(way) << ": " << result.payload.error.value_or("");
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !answering.settled() && std::chrono::steady_clock::now() < until;) {
      ctx.run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(answering.seen().size(), 1u) << way_name(way);
    EXPECT_EQ(answering.seen()[0].body.size() == body.size(), c.whole) << way_name(way);
    auto next = forward_with(ctx, client, url, request());
    EXPECT_EQ(next.payload.status, 202) << way_name(way) << ": " << next.payload.error.value_or("");
    EXPECT_EQ(answering.connections(), 2u) << way_name(way);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardAnyWayEarly,
    ::testing::Values(
        EarlyCase{"OkWithItsLength", Scene{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, 200, true},
        EarlyCase{"CreatedWithItsLength", Scene{"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}, 201,
                  true},
        EarlyCase{"OkChunkedEndedOnceTheBodyIsRead",
                  Scene{.answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
                        .rest = "0\r\n\r\n"},
                  200, true},
        EarlyCase{"Found", Scene{"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"}, 302,
                  false},
        EarlyCase{"TooLarge", Scene{"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n"}, 413,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnsweredCase {
  const char* name;
  Scene scene;  // of a target, or of the proxy on libcurl's plain way
  int status;   // 0 for a failure
  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000);
};

class ForwardAnyWayAnswerInHand : public ::testing::TestWithParam<AnsweredCase> {};

// Once the target's whole answer is in (its head, and its body to the end
// its length or last chunk gives), it is the outcome, whatever becomes of
// the rest of a large request, and whichever the client notices first: an
// early answer that says the connection will close ends the sending, and a
// target or a proxy that closes under the body it no longer reads, or
// stops reading it until the time-out, leaves the answer standing. An
// answer cut short is a failure.
TEST_P(ForwardAnyWayAnswerInHand, IsTheOutcome) {
  const auto& c = GetParam();
  const std::string body(8 * 1024 * 1024, 'e');
  for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
    boost::asio::io_context ctx;
    ScriptedTarget answering(ctx, {c.scene}, way == Way::https ? &loopback_certificates() : nullptr);
    answering.limit_receive_buffer(64 * 1024);
    WayEnvironment environment(way, answering.url());
    test::ScopedEnv ca("SSL_CERT_FILE", loopback_certificates().ca());
    auto client = forward_client(ctx.get_executor(), c.timeout);
    auto result =
        forward_with(ctx, client, url_through(way, answering), request("POST", base64_encode(body)));
    if (c.status == 0) {
      EXPECT_TRUE(result.payload.error.has_value()) << way_name(way);
      EXPECT_FALSE(result.payload.status.has_value()) << way_name(way);
    } else {
      EXPECT_EQ(result.payload.status, c.status)
          << way_name(way) << ": " << result.payload.error.value_or("");
      EXPECT_EQ(result.payload.body, base64_encode("ok")) << way_name(way);
    }
    EXPECT_EQ(answering.seen().size(), 1u) << way_name(way);
  }
}

const std::string ok_closing = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
const std::string ok_chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";
constexpr std::size_t go_reads = 300 * 1024;
constexpr std::chrono::milliseconds later{300};

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardAnyWayAnswerInHand,
    ::testing::Values(
        // An early answer that says the connection will close.
        AnsweredCase{"ClosingThenCloses",
                     Scene{.answer = ok_closing, .close = true, .read_first = go_reads, .linger = later},
                     200},
        AnsweredCase{"ClosingThenHalfClosesAndCloses",
                     Scene{.answer = ok_closing, .close = true, .read_first = go_reads, .half_close = true,
                           .linger = std::chrono::milliseconds(50)},
                     200},
        AnsweredCase{"ClosingThenKeepsTheConnection", Scene{.answer = ok_closing, .read_first = go_reads},
                     200},
        AnsweredCase{"ClosingAtTheHead", Scene{.answer = ok_closing, .close = true, .linger = later}, 200},
        AnsweredCase{"HttpOneZero",
                     Scene{.answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
                           .read_first = go_reads},
                     200},
        // A whole answer that keeps the connection, then the connection
        // closed under the body, at once or later, or the body left unread
        // until the time-out.
        AnsweredCase{"WholeThenCloses",
                     Scene{.answer = ok_answer, .close = true, .read_first = go_reads, .linger = later}, 200},
        AnsweredCase{"WholeThenClosesAtOnce",
                     Scene{.answer = ok_answer, .close = true, .read_first = go_reads}, 200},
        AnsweredCase{"WholeChunkedThenCloses",
                     Scene{.answer = ok_chunked, .close = true, .read_first = go_reads, .linger = later},
                     200},
        AnsweredCase{"WholeChunkedThenClosesAtOnce",
                     Scene{.answer = ok_chunked, .close = true, .read_first = go_reads}, 200},
        AnsweredCase{"WholeThenTheTimeOut", Scene{.answer = ok_answer, .read_first = go_reads}, 200,
                     std::chrono::milliseconds(1000)},
        // An answer cut short, or whose end only the close would give.
        AnsweredCase{"CutShortThenCloses",
                     Scene{.answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok", .close = true,
                           .read_first = go_reads, .linger = later},
                     0},
        AnsweredCase{"ChunkedCutShortThenCloses",
                     Scene{.answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
                           .close = true, .read_first = go_reads, .linger = later},
                     0},
        AnsweredCase{"ChunkedWithoutItsLastLineThenCloses",
                     Scene{.answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n",
                           .close = true, .read_first = go_reads, .linger = later},
                     0},
        AnsweredCase{"ToItsCloseThenCloses",
                     Scene{.answer = "HTTP/1.1 200 OK\r\n\r\nok", .close = true, .read_first = go_reads,
                           .linger = later},
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers that end an exchange with a failure while its request is still
// being written, one forward after another: the write ends with its
// connection, never after it.
TEST(ForwardClientPool, AFailureWhileTheBodyIsWrittenEndsTheWriteWithTheConnection) {
  const std::string body = base64_encode(std::string(8 * 1024 * 1024, 'e'));
  const std::vector<std::pair<std::string, std::string>> cases{
      {"HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n", "the target's answer is not valid HTTP (bad status)"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n", "the response body is over the 1 MiB limit"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nok",
       "the target's answer is not valid HTTP (bad Content-Length)"},
      {"NOT HTTP AT ALL\r\n\r\n", "the target's answer is not valid HTTP (bad version)"},
  };
  for (const auto& [answer, error] : cases) {
    boost::asio::io_context ctx;
    // Reads some 300 KB in small reads, answers, and reads on, on a thread
    // of its own: it frees room for the write while the answer is read.
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    LoopThread target([&](LoopThread::executor_type executor) {
      acceptor.emplace(executor, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0});
      test::serve_connections(*acceptor, [&answer](boost::asio::ip::tcp::socket socket)
                                             -> boost::asio::awaitable<void> {
      constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
      std::array<char, 16 * 1024> chunk;
      for (std::size_t read = 0;;) {
        auto [ec, n] = co_await socket.async_read_some(boost::asio::buffer(chunk), tuple);
        if (ec) co_return;
        if (read < 300 * 1024 && read + n >= 300 * 1024) {
          auto [written, m] = co_await boost::asio::async_write(socket, boost::asio::buffer(answer), tuple);
          if (written) co_return;
        }
        read += n;
      }
      });
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
    auto client = forward_client(ctx.get_executor(), std::chrono::milliseconds(5000));
    for (int round = 0; round < 25; ++round) {
      auto result = forward_with(ctx, client, url, request("POST", body));
      EXPECT_EQ(result.payload.error.value_or(""), error) << "round " << round;
    }
    // What is still queued of the writes runs now, after their exchanges.
    for (int i = 0; i < 50; ++i) ctx.run_one_for(std::chrono::milliseconds(20));
    boost::asio::post(target.executor(), boost::asio::use_future([&] { acceptor.reset(); })).get();
  }
}

// What a forward cancelled while it waits throws: the cancellation, as an
// Error over operation_canceled, whatever it was waiting for.
std::error_code cancelled_forward(Way way, const Scene& scene, const std::string& body) {
  boost::asio::io_context ctx;
  ScriptedTarget answering(ctx, {scene}, way == Way::https ? &loopback_certificates() : nullptr);
  WayEnvironment environment(way, answering.url());
  test::ScopedEnv ca("SSL_CERT_FILE", loopback_certificates().ca());
  boost::asio::cancellation_signal cancel;
  bool ended = false;
  std::exception_ptr failure;
  auto client = forward_client(ctx.get_executor(), std::chrono::milliseconds(10000));
  boost::asio::co_spawn(
      ctx, client.send(forward_request(Url::parse(url_through(way, answering) + "/hooks"), "POST", {}, body)),
      boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, HttpResponse) {
        ended = true;
        failure = e;
      }));
  ctx.run_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ended) << way_name(way);
  cancel.emit(boost::asio::cancellation_type::terminal);
  for (int turns = 0; !ended && turns < 100; ++turns) ctx.run_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ended) << way_name(way);
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return e.underlying().code;
  } catch (const std::exception& e) {
    ADD_FAILURE() << way_name(way) << ": " << e.what();
  }
  return {};
}

TEST(ForwardCancelled, ThrowsTheCancellationWhateverItWaitsFor) {
  const std::string body(8 * 1024 * 1024, 'e');
  const Scene silent{"", "", false};  // reads the head and answers nothing
  const Scene early{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "", false};  // and reads no more
  for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
    EXPECT_EQ(cancelled_forward(way, silent, "hi"), std::errc::operation_canceled) << way_name(way);
    EXPECT_EQ(cancelled_forward(way, early, body), std::errc::operation_canceled) << way_name(way);
  }
}

struct AnswerCase {
  const char* name;
  std::string answer;
  const char* reported;  // the payload, as JSON
};

class ForwardAnyWayAnswer : public ::testing::TestWithParam<AnswerCase> {};

// What a target answers is reported the same whichever way the request
// went, after one request: a header the report cannot hold as text costs
// that header alone, a status code that is not HTTP's makes no answer, and
// a 101 ends the answer at its head.
TEST_P(ForwardAnyWayAnswer, IsReportedTheSameEveryWay) {
  const auto& c = GetParam();
  for (const Way way : {Way::pool, Way::libcurl, Way::https}) {
    const auto answered = forward_to_answerer(way, c.answer, request("GET", ""));
    EXPECT_EQ(json_text(answered.result.payload), c.reported) << way_name(way);
    EXPECT_EQ(answered.seen.size(), 1u) << way_name(way);
    for (const auto& header : answered.result.payload.headers.value_or(Headers{})) {
      EXPECT_TRUE(is_http_token(header.first)) << way_name(way) << ": " << header.first;
    }
  }
}

constexpr const char* ok_reported =
    R"({"body":"b2s=","headers":[["x-b","2"],["content-length","2"]],"id":"req_1","status":200})";
constexpr const char* bad_status_reported =
    R"json({"error":"the target's answer is not valid HTTP (bad status)","id":"req_1"})json";

constexpr const char* bad_length_reported =
    R"json({"error":"the target's answer is not valid HTTP (bad Content-Length)","id":"req_1"})json";

constexpr const char* bad_coding_reported =
    R"json({"error":"the target's answer is not valid HTTP (bad Transfer-Encoding)","id":"req_1"})json";

std::string answer_with(std::string_view field) {
  return "HTTP/1.1 200 OK\r\n" + std::string(field) + "\r\nX-B: 2\r\nContent-Length: 2\r\n\r\nok";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardAnyWayAnswer,
    ::testing::Values(
        AnswerCase{"Latin1Name", answer_with("X-Caf\xe9: 1"), ok_reported},
        AnswerCase{"EscapeInTheName", answer_with("X-\x1b]0;t\x07: 1"), ok_reported},
        AnswerCase{"SpaceBeforeTheColon", answer_with("X-A : 1"), ok_reported},
        AnswerCase{"FoldedUnderALatin1Name", answer_with("X-Caf\xe9: 1\r\n more"), ok_reported},
        AnswerCase{"ControlInTheValue", answer_with("X-C: a\x01z"), ok_reported},
        AnswerCase{"Status000", "HTTP/1.1 000 Zero\r\nContent-Length: 2\r\n\r\nok", bad_status_reported},
        AnswerCase{"Status099", "HTTP/1.1 099 Low\r\nContent-Length: 2\r\n\r\nok", bad_status_reported},
        AnswerCase{"Status600", "HTTP/1.1 600 High\r\nContent-Length: 2\r\n\r\nok", bad_status_reported},
        AnswerCase{"Status999", "HTTP/1.1 999 High\r\nContent-Length: 2\r\n\r\nok", bad_status_reported},
        // Lines ended by a bare LF are read as libcurl and Go read them
        // (RFC 9112, section 2.2); one of them cannot hide the next field.
        AnswerCase{"BareLineFeeds", "HTTP/1.1 200 OK\nX-B: 2\nContent-Length: 2\n\nok", ok_reported},
        AnswerCase{"ABareLineFeedAmongCrLfs",
                   "HTTP/1.1 200 OK\r\nX-B: 2\nContent-Length: 2\r\n\r\nok", ok_reported},
        AnswerCase{"BareLineFeedsAndALatin1Name",
                   "HTTP/1.1 200 OK\nX-Caf\xe9: 1\nX-B: 2\nContent-Length: 2\n\r\nok", ok_reported},
        // A chunked body, its trailer's fields reported with the head's, and
        // a transfer coding beside `chunked` left as it came.
        AnswerCase{"ChunkedWithATrailer",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-B: 2\r\n\r\n"
                   "1;x=y\r\no\r\n1\r\nk\r\n0\r\nX-T: 1\r\n\r\n",
                   R"({"body":"b2s=","headers":[["transfer-encoding","chunked"],["x-b","2"],["x-t","1"]],)"
                   R"("id":"req_1","status":200})"},
        AnswerCase{"GzipThenChunked",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                   R"({"body":"b2s=","headers":[["transfer-encoding","gzip, chunked"]],"id":"req_1","status":200})"},
        // Two lengths are no answer, where libcurl would wait for the longer.
        AnswerCase{"TwoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
                   R"json({"error":"the target's answer is not valid HTTP (multiple Content-Length)","id":"req_1"})json"},
        // A length beside a Transfer-Encoding: the later of the two is at fault.
        AnswerCase{"LengthThenChunked",
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "2\r\nok\r\n0\r\n\r\n",
                   R"json({"error":"the target's answer is not valid HTTP (bad Transfer-Encoding)","id":"req_1"})json"},
        AnswerCase{"ChunkedThenLength",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"
                   "2\r\nok\r\n0\r\n\r\n",
                   R"json({"error":"the target's answer is not valid HTTP (bad Content-Length)","id":"req_1"})json"},
        // A length that is not digits is no length, where libcurl would
        // read "+2" as 2 and "0x2" as 0.
        AnswerCase{"SignedLength", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nok", bad_length_reported},
        AnswerCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nok", bad_length_reported},
        AnswerCase{"HexLength", "HTTP/1.1 200 OK\r\nContent-Length: 0x2\r\n\r\nok", bad_length_reported},
        AnswerCase{"IdentityThenLength",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nok",
                   bad_length_reported},
        AnswerCase{"Http09", "ok there\r\n",
                   R"json({"error":"the target's answer is not valid HTTP (bad version)","id":"req_1"})json"},
        AnswerCase{"HeaderWithoutColon", answer_with("no colon"),
                   R"json({"error":"the target's answer is not valid HTTP (bad field)","id":"req_1"})json"},
        AnswerCase{"OneLengthTwice", "HTTP/1.1 200 OK\r\nX-B: 2\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok",
                   R"({"body":"b2s=","headers":[["x-b","2"],["content-length","2"],["content-length","2"]],)"
                   R"("id":"req_1","status":200})"},
        // How the body ends is judged on the fields as the target sent
        // them, not on the report's copy, which leaves out values that are
        // not printable.
        AnswerCase{"LengthWithALatin1Byte", "HTTP/1.1 200 OK\r\nContent-Length: 2\xa0\r\n\r\nokEXTRA",
                   bad_length_reported},
        AnswerCase{"LengthWithAControl", "HTTP/1.1 200 OK\r\nContent-Length: 2\x01\r\n\r\nokEXTRA",
                   bad_length_reported},
        AnswerCase{"ChunkedWithALatin1Byte",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\xa0\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                   bad_coding_reported},
        AnswerCase{"ChunkedWithALatin1ByteThenLength",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\xa0\r\nContent-Length: 2\r\n\r\n"
                   "2\r\nok\r\n0\r\n\r\n",
                   bad_coding_reported},
        AnswerCase{"ALengthThenAnotherWithALatin1Byte",
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 7\xa0\r\n\r\nokEXTRA",
                   bad_length_reported},
        AnswerCase{"SwitchingProtocolsUnasked",
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                   R"({"body":"","headers":[["upgrade","websocket"],["connection","Upgrade"]],)"
                   R"("id":"req_1","status":101})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A delivered Proxy-Authorization is the sender's credential for a proxy of
// its own: it reaches neither the user's proxy nor the target, while the
// user's own proxy credentials, from the proxy's URL, still reach the proxy.
TEST(ForwardClientProxy, OnlyTheUsersOwnProxyCredentialsReachTheProxy) {
  boost::asio::io_context ctx;
  KeepAliveServer proxy(ctx, {ok_answer});
  KeepAliveServer target(ctx, {ok_answer});
  WayEnvironment environment(Way::libcurl, "http://user:pw@" + proxy.url().substr(7));
  auto r = request();
  r.headers = {{"Proxy-Authorization", "Basic c2VuZGVyOnNlY3JldA=="}, {"X-A", "1"}};
  EXPECT_EQ(forward(ctx, target.url(), r).payload.status, 200);
  ASSERT_EQ(proxy.seen().size(), 1u);
  Headers credentials;
  for (const auto& h : proxy.seen()[0].headers) {
    if (equals_ignoring_ascii_case(h.first, "proxy-authorization")) credentials.push_back(h);
  }
  EXPECT_EQ(credentials, (Headers{{"Proxy-Authorization", "Basic dXNlcjpwdw=="}}));
  EXPECT_TRUE(target.seen().empty());
}

}  // namespace
}  // namespace morvanta::listen
