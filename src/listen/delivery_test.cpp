/*
 * Runs handle_delivery against servers on the loopback address and checks both things it yields:
 * the payload for the service and the report with an outcome per target. Each test builds its own
 * io_context, starts any servers on it, and passes that context with the target URLs to handle(),
 * which sends the fixed delivery from push(). The servers must exist before that call, since their
 * URLs are its input.
 */
#include "listen/delivery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "testutil/local_server.hpp"
#include "testutil/ports.hpp"
#include "testutil/run.hpp"

namespace morvanta::listen {
namespace {

using namespace std::chrono_literals;
using test::Behaviour;
using test::LocalServer;

records::Push push() {
  records::Push p;
  p.request.id = "req_7";
  p.request.method = "POST";
  p.request.path = "/in";
  // Base64 of "{}", which forward_event decodes before sending, so the servers see the two plain
  // characters.
  p.request.body = "e30=";
  p.event_id = "evt_1";
  p.source_id = "src_1";
  p.attempt = 3;
  return p;
}

HandledDelivery handle(boost::asio::io_context& ctx, const std::vector<std::string>& urls) {
  std::vector<Url> targets;
  for (const auto& u : urls) targets.push_back(Url::parse(u));
  return test::run_to_end(ctx, handle_delivery(std::move(targets), push(),
                                              forward_client(ctx.get_executor())));
}

std::uint16_t status_of(const TargetOutcome& outcome) {
  // std::get throws when the outcome holds a failure text, so a failed forward cannot pass as
  // status 0.
  return std::get<AnsweredOutcome>(outcome.result).status;
}

TEST(HandleDelivery, NoTargetAnswersWithTheNoTargetError) {
  boost::asio::io_context ctx;
  auto handled = handle(ctx, {});
  EXPECT_EQ(handled.payload,
            ResponsePayload::failed("req_7", "no local target of `morvanta listen` takes this event"));
  EXPECT_TRUE(handled.report.outcomes.empty());
  EXPECT_EQ(handled.report.event_id, "evt_1");
  EXPECT_EQ(handled.report.source_id, "src_1");
  // push() sets no event type, and the report keeps that absence.
  EXPECT_EQ(handled.report.event_type, std::nullopt);
  EXPECT_EQ(handled.report.attempt, 3u);
}

TEST(HandleDelivery, KeepsTargetOrderWhateverOrderTheyFinishIn) {
  boost::asio::io_context ctx;
  LocalServer first(ctx, "HTTP/1.1 201 A\r\nContent-Length: 1\r\n\r\n1", Behaviour::answer, 150ms);
  LocalServer second(ctx, "HTTP/1.1 202 B\r\nContent-Length: 1\r\n\r\n2", Behaviour::answer, 300ms);
  LocalServer third(ctx, "HTTP/1.1 203 C\r\nContent-Length: 1\r\n\r\n3");
  auto handled = handle(ctx, {first.url(), second.url(), third.url()});

  ASSERT_EQ(handled.report.outcomes.size(), 3u);
  EXPECT_EQ(status_of(handled.report.outcomes[0]), 201);
  EXPECT_EQ(status_of(handled.report.outcomes[1]), 202);
  EXPECT_EQ(status_of(handled.report.outcomes[2]), 203);
  // Parsing gives a URL without a path the path "/", hence the added slash.
  EXPECT_EQ(handled.report.outcomes[2].target.href(), third.url() + "/");
  EXPECT_EQ(handled.payload.id, "req_7");
  // Base64 of "1", the first target's body, though the third server is given no delay.
  EXPECT_EQ(handled.payload.body, "MQ==");
  for (const auto* server : {&first, &second, &third}) {
    ASSERT_EQ(server->seen().size(), 1u);
    EXPECT_EQ(server->seen()[0].body, "{}");
  }
}

TEST(HandleDelivery, FirstTargetFailureIsWhatTheServiceGets) {
  boost::asio::io_context ctx;
  std::string down = "http://127.0.0.1:" + std::to_string(test::unused_port());
  LocalServer up(ctx, LocalServer::ok("fine"));
  auto handled = handle(ctx, {down, up.url()});
  // failure_reason keeps only the innermost error's text, and forward_event puts that same text in
  // payload and outcome.
  EXPECT_EQ(handled.payload, ResponsePayload::failed("req_7", "Connection refused"));
  ASSERT_EQ(handled.report.outcomes.size(), 2u);
  EXPECT_EQ(std::get<std::string>(handled.report.outcomes[0].result), "Connection refused");
  EXPECT_EQ(status_of(handled.report.outcomes[1]), 200);
}

}  // namespace
}  // namespace morvanta::listen
