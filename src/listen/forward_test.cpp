#include "listen/forward.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "json/json.hpp"
#include "testutil/local_server.hpp"
#include "testutil/run.hpp"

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
        UrlCase{"https://localhost:3000/a", "/%2F x", "b=%20&c", "https://localhost:3000/a/%2F x?b=%20&c"}));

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
  std::string url;
  {
    boost::asio::ip::tcp::acceptor probe(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0});
    url = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  }
  auto result = forward(ctx, url, request());
  EXPECT_EQ(failure(result), "Connection refused");
}

class ForwardEventTimesOut : public ::testing::TestWithParam<Behaviour> {};

TEST_P(ForwardEventTimesOut, WithTheFixedReason) {
  boost::asio::io_context ctx;
  LocalServer server(ctx, "", GetParam());
  auto result = forward(ctx, server.url(), request(), std::chrono::milliseconds(300));
  EXPECT_EQ(failure(result), "no response within 18 s");
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardEventTimesOut,
                         ::testing::Values(Behaviour::never_answer, Behaviour::stall_body));

}  // namespace
}  // namespace morvanta::listen
