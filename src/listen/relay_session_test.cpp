// The relay session and its task against a WebSocket server on loopback,
// with every clock shortened.
#include "listen/relay_session.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "json/json.hpp"
#include "listen/relay_task.hpp"
#include "testutil/builders.hpp"
#include "testutil/local_server.hpp"
#include "testutil/run.hpp"
#include "testutil/emulator_process.hpp"
#include "testutil/websocket_server.hpp"

namespace morvanta::listen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::WsPeer;
using test::WsTestServer;

// The frame the relay must open with: join ref, ref, topic, event, payload. The join takes ref
// "1", which is why the refs the tests expect in later frames from the relay start at "2".
const std::string join_text = R"(["1","1","cli:des_1","phx_join",{"token":"tok_1"}])";
const std::string ok_reply = R"(["1","1","cli:des_1","phx_reply",{"response":{},"status":"ok"}])";

// Builds a server frame with a null join ref and the ref "9". The payload is spliced in as it
// stands, so it must already be JSON: "{}", "null" or an array, not bare text.
std::string message(std::string_view topic, std::string_view event, std::string_view payload) {
  return fmt::format(R"([null,"9","{}","{}",{}])", topic, event, payload);
}

// A well-formed delivery whose body, "e30=", is base64 for "{}". `extra` is spliced in right after
// the last member, so it has to start with a comma, as in `,"attempt":2`. The doubled braces are
// fmt's escapes for single ones.
std::string delivery(std::string_view id, std::string_view extra = "") {
  return message("cli:des_1", "delivery",
                 fmt::format(R"({{"id":"{}","method":"POST","path":"/hook","body":"e30="{}}})", id,
                             extra));
}

// The relay task started from a context of the test's own, which also runs
// the test's waits for its reports and its end.
class Relay {
 public:
  Relay(const WsTestServer& server, RelayTimings timings = test::fast_relay_timings(),
        std::vector<Target> targets = {})
      : started_(spawn_relay(ctx_.get_executor(),
                             RelayContext{server_config(server.http_url()), std::move(targets),
                                          "des_1", "tok_1"},
                             timings)) {}

  // Its thread is joined when the context goes, after the task.
  ~Relay() { started_.task.abort(); }

  // The next report; none when the queue closed or nothing came in time.
  std::optional<RelayReport> next(std::chrono::milliseconds limit = 5s) {
    // Captures nothing and takes what it needs as parameters, so the coroutine does not lean on
    // the closure. The reference to the receiver stays valid because `run` returns only with the
    // coroutine's result.
    auto take = [](RelayReportReceiver& reports,
                   std::chrono::milliseconds limit) -> asio::awaitable<std::optional<RelayReport>> {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer timer(co_await asio::this_coro::executor, limit);
      // A report already in the queue is taken without waiting; otherwise the first of the two
      // waits to finish cancels the other. With as_tuple a wait that ends in an error returns it
      // instead of throwing, and so still counts as finished for `||`.
      if (!reports.ready()) {
        co_await (reports.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      }
      // Reached whichever wait won: after a timeout there is normally nothing to take and the
      // result is empty, while a report that came in just as the timer fired is still returned.
      co_return reports.try_receive();
    };
    return run(take(started_.reports, limit));
  }

  // The message of the next report, which must be Reconnecting.
  std::string reconnecting(std::chrono::milliseconds* delay = nullptr) {
    // Failures come back as texts rather than exceptions, so that the caller's EXPECT_EQ prints
    // what came instead of the expected message. `delay` is written only when the report is the
    // right one.
    auto event = next();
    if (!event) return "no report";
    auto* r = std::get_if<RelayReport::Reconnecting>(&event->value);
    if (!r) return "another report";
    if (delay) *delay = r->delay;
    return r->message;
  }

  // Takes the next report off the queue whatever it is, so a false result also uses that report
  // up. Tests call it after `joined` so that the Connected report is out of the way before they
  // look for the next one.
  bool connected() {
    auto event = next();
    return event && std::holds_alternative<RelayReport::Connected>(event->value);
  }

  // Throws when no report came, and std::get throws std::bad_variant_access when it is of another
  // kind; either way the exception fails the test at this point rather than giving back an empty
  // report.
  DeliveryReport handled() {
    auto event = next();
    if (!event) throw std::runtime_error("no report");
    return std::get<RelayReport::Handled>(event->value).report;
  }

  // The task's end, which must be the next report.
  Error result() {
    auto event = next();
    if (!event) throw std::runtime_error("no report");
    return std::get<RelayReport::Ended>(event->value).error;
  }

  // The text of that result.
  std::string result_text() { return result().what(); }

  RelayTask& task() { return started_.task; }
  RelayReportReceiver& reports() { return started_.reports; }

 private:
  template <class T>
  T run(asio::awaitable<T> task) {
    return test::run_to_end(ctx_, std::move(task));
  }

  // Declared before `started_`, which is built from its executor: members are initialised in this
  // order and destroyed in reverse, so the context outlives the task and the receiver.
  asio::io_context ctx_;
  RelayStart started_;
};

// Accepts the next connection and joins it.
WsPeer joined(WsTestServer& server) {
  // The join is read before the reply goes out, so the reply never overtakes it. A wrong join is
  // noted with EXPECT, since ASSERT returns without a value and cannot be used in a function that
  // returns one.
  WsPeer peer = server.accept();
  EXPECT_EQ(peer.read_text(), join_text);
  peer.send(ok_reply);
  return peer;
}

TEST(RelaySession, JoinsWithTheTokenAndReportsConnected) {
  WsTestServer server;
  Relay relay(server);
  WsPeer peer = server.accept();
  EXPECT_EQ(peer.read_text(), join_text);
  // Before the reply: frames that are not the reply are passed over.
  peer.send(message("cli:des_1", "phx_error", "{}"));
  // A refusal on another topic. Were it taken for the join's reply, the session would end and the
  // next report would be Reconnecting rather than Connected.
  peer.send(message("cli:other", "phx_reply", R"({"status":"error"})"));
  peer.send("not json");
  peer.send_binary("\x01");
  peer.ping();
  // This one does start the session although its ref is "5" and the join's was "1": the topic, the
  // event and the status decide, not the ref.
  peer.send(R"(["1","5","cli:des_1","phx_reply",{"status":"ok"}])");
  EXPECT_TRUE(relay.connected());
}

// Each case answers the join with a refusal and looks at both the text and what follows it: the
// task's end for a final refusal, another try for the rest.
TEST(RelaySession, JoinRefusals) {
  struct Case {
    std::string reply;    // the reply's payload
    std::string message;  // what the relay says
    bool final;           // the task ends rather than reconnecting
  };
  const std::vector<Case> cases = {
      {R"({"status":"error","response":{"reason":"unauthorized","message":"bad token"}})",
       "bad token", true},
      {R"({"status":"error","response":{"reason":"not_found","message":"no such destination"}})",
       "no such destination", true},
      {R"({"status":"error","response":["unauthorized","as an array"]})", "as an array", true},
      {R"({"status":"error","response":{"reason":"busy","message":"try later"}})", "try later",
       false},
      {R"({"status":"error","response":{"reason":"busy","message":"\u001b[31mred"}})",
       "\xEF\xBF\xBD[31mred", false},
      {R"({"status":"error","response":{}})", "the server refused the session: {}", false},
      {R"({"status":"error"})", "the server refused the session: null", false},
      {R"({"status":"OK","response":{"reason":"x"}})",
       R"(the server refused the session: {"reason":"x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    WsTestServer server;
    Relay relay(server);
    WsPeer peer = server.accept();
    peer.read_text();
    // Sent with a null join ref and the ref "9", which the relay accepts as the reply to its join.
    peer.send(message("cli:des_1", "phx_reply", c.reply));
    if (c.final) {
      EXPECT_EQ(relay.result_text(), c.message);  // no Reconnecting: the task's end
      EXPECT_EQ(relay.next(), std::nullopt);      // and the queue closes
    } else {
      EXPECT_EQ(relay.reconnecting(), c.message);
    }
  }
}

// The text of a refusal is the service's message, here "gone", so a caller that has to tell
// refusals apart needs the reason separately: it is kept as the `detail` of the underlying error.
TEST(RelaySession, FinalRefusalKeepsItsReasonForTheExitCode) {
  WsTestServer server;
  Relay relay(server);
  WsPeer peer = server.accept();
  peer.read_text();
  peer.send(message("cli:des_1", "phx_reply",
                    R"({"status":"error","response":{"reason":"not_found","message":"gone"}})"));
  Error result = relay.result();
  EXPECT_TRUE(result.is(ErrorKind::refused));
  EXPECT_EQ(result.underlying().detail, "not_found");
}

// Each case scripts a server that lets the session fail before it has joined. None of these
// failures is final, so each must show up as a Reconnecting report.
TEST(RelaySession, WaysTheJoinFails) {
  struct Case {
    std::string name;
    std::function<void(WsTestServer&)> server;
    std::string message;  // prefix of the Reconnecting message
    // Short only where the case is about it: a slow machine may take longer
    // than that to upgrade a connection.
    std::chrono::milliseconds connect = 2s;
  };
  const std::vector<Case> cases = {
      {"no reply",
       [](WsTestServer& s) {
         // `peer` stays in scope through the sleep, which keeps the connection open past the join
         // limit. If it went sooner, the session could end because the connection closed and not
         // because time ran out.
         auto peer = s.accept();
         peer.read_text();
         std::this_thread::sleep_for(500ms);  // the join time is 300 ms
       },
       "the server did not start the session in time"},
      {"closed before the reply",
       [](WsTestServer& s) {
         auto peer = s.accept();
         peer.read_text();
         peer.close();
       },
       "the server closed the connection before the session started"},
      {"close frame before the reply, then a reset",
       [](WsTestServer& s) {
         // The close frame has arrived before the reset, so the reason is the server's closing and
         // not the text of the failed read.
         auto peer = s.accept();
         peer.read_text();
         peer.close_then_reset();
       },
       "the server closed the connection before the session started"},
      // Dropped without a close frame, the connection's end may reach the
      // WebSocket library through the send of the join first, and then the
      // library's own text ("Operation canceled") is the reason: either way
      // the relay tries again.
      {"dropped before the reply",
       [](WsTestServer& s) {
         auto peer = s.accept();
         peer.read_text();
         peer.drop();
       },
       ""},
      {"stalls before the upgrade",
       [](WsTestServer& s) {
         // Takes the TCP connection but never answers the upgrade, and holds it for 400 ms, twice
         // this case's connect limit of 200 ms. Connecting has thus succeeded, and the limit must
         // still cover the upgrade.
         auto peer = s.accept_tcp();
         std::this_thread::sleep_for(400ms);
       },
       "could not connect to ", 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    RelayTimings timings = test::fast_relay_timings();
    timings.connect = c.connect;
    Relay relay(server, timings);
    // The script blocks in accept, reads and sleeps, so it has a thread of its own while this one
    // waits for the report. It uses `server` and `c` by reference and is joined before either
    // goes.
    std::thread script([&] { c.server(server); });
    std::string said = relay.reconnecting();
    script.join();
    // rfind with position 0 can match only at the start, which makes this a prefix test; an empty
    // expected text matches whatever was said.
    EXPECT_EQ(said.rfind(c.message, 0), 0u) << said;
    if (c.name == "stalls before the upgrade") {
      // The whole text for the case with a known limit: 200 ms is written as "0.2 s", and the
      // server's URL gains a closing slash.
      EXPECT_EQ(said, "could not connect to " + server.http_url() + "/: no connection within 0.2 s");
    }
  }
}

// The counterpart for sessions that have joined. A non-final end must also give the first back-off
// again, which is how the task shows that it knew the session had joined.
TEST(RelaySession, WaysAJoinedSessionEnds) {
  struct Case {
    std::string name;
    std::function<void(WsPeer&)> server;
    std::string message;
    bool final = false;
  };
  // "closed" carries its refusal as a [reason, message] array: with "busy" the relay tries again,
  // with "not_found" the task ends, and with `null` there is no refusal to read. A delivery
  // without an `id` ends the session rather than being skipped.
  const std::vector<Case> cases = {
      {"close frame", [](WsPeer& p) { p.close(); }, "the server closed the connection"},
      {"dropped", [](WsPeer& p) { p.drop(); }, "the server closed the connection"},
      {"close frame, then a reset", [](WsPeer& p) { p.close_then_reset(); },
       "the server closed the connection"},
      {"phx_error", [](WsPeer& p) { p.send(message("cli:des_1", "phx_error", "{}")); },
       "the server ended the session"},
      {"phx_close", [](WsPeer& p) { p.send(message("cli:des_1", "phx_close", "{}")); },
       "the server ended the session"},
      {"closed without a refusal", [](WsPeer& p) { p.send(message("cli:des_1", "closed", "null")); },
       "the server ended the session"},
      {"closed, busy",
       [](WsPeer& p) { p.send(message("cli:des_1", "closed", R"(["busy","come back later"])")); },
       "come back later"},
      {"closed, not found",
       [](WsPeer& p) { p.send(message("cli:des_1", "closed", R"(["not_found","deleted"])")); },
       "deleted", true},
      {"delivery without id",
       [](WsPeer& p) {
         p.send(message("cli:des_1", "delivery", R"({"method":"POST","path":"/"})"));
       },
       "unexpected delivery from the server: missing field `id`"},
      {"other topics and events are passed over",
       [](WsPeer& p) {
         // None of these four frames may end the session. The close after them gives a known end:
         // had the phx_error of the other topic counted, the text would be "the server ended the
         // session".
         p.send(message("cli:other", "phx_error", "{}"));
         p.send(message("phoenix", "phx_reply", R"({"status":"ok"})"));
         p.send(message("cli:des_1", "whatever", "{}"));
         p.send("[1,2,3]");
         p.close();
       },
       "the server closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    Relay relay(server);
    WsPeer peer = joined(server);
    // Takes the Connected report first; otherwise it would be the report that `reconnecting` or
    // `result_text` finds below.
    ASSERT_TRUE(relay.connected());
    c.server(peer);
    if (c.final) {
      EXPECT_EQ(relay.result_text(), c.message);
      EXPECT_EQ(relay.next(), std::nullopt);
      continue;
    }
    std::chrono::milliseconds delay{};
    EXPECT_EQ(relay.reconnecting(&delay), c.message);
    EXPECT_EQ(delay, 1ms);  // the session had joined
  }
}

// The peer reads the heartbeats and sends nothing back. With a heartbeat every 100 ms and a limit
// of 350 ms, at least two go out before the limit; they must not restart the silence clock, which
// only frames from the server do.
TEST(RelaySession, SilenceEndsTheSessionDespiteHeartbeats) {
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  timings.heartbeat = 100ms;
  timings.silence = 350ms;
  Relay relay(server, timings);
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  EXPECT_EQ(peer.read_text(), R"([null,"2","phoenix","heartbeat",{}])");
  EXPECT_EQ(peer.read_text(), R"([null,"3","phoenix","heartbeat",{}])");
  EXPECT_EQ(relay.reconnecting(), "no word from the server for 0.35 s");
}

TEST(RelaySession, AnyFrameKeepsTheSessionAlive) {
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  // The limit is three heartbeats long, so an answer may come up to about 200 ms late before the
  // session would count as silent.
  timings.heartbeat = 100ms;
  timings.silence = 300ms;
  Relay relay(server, timings);
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  // The session's own heartbeats are the clock: each is answered with a
  // frame that is otherwise passed over, 18 heartbeats on the same
  // connection, six times the silence limit. A session ended by silence
  // would drop the connection, and the next read would fail.
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(peer.read_text(), fmt::format(R"([null,"{}","phoenix","heartbeat",{{}}])", i + 2));
    // Takes turns between a ping, a pong, a binary frame and a reply on another topic, so that
    // each kind has to restart the silence clock several times.
    switch (i % 4) {
      case 0: peer.ping(); break;
      case 1: peer.pong(); break;
      case 2: peer.send_binary("x"); break;
      default: peer.send(message("phoenix", "phx_reply", "{}")); break;
    }
  }
  EXPECT_FALSE(relay.reports().ready());  // no Reconnecting
}

// With no local targets the relay answers the delivery itself, with an error and a report without
// outcomes. The response carries the join ref "1" and the channel's topic, a heartbeat a null join
// ref and the topic "phoenix", yet the refs run on across both: 2, then 3 and 4.
TEST(RelaySession, ResponsesAndHeartbeatsShareOneReferenceCounter) {
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  // Long enough for the delivery to be answered before the first heartbeat, so that the response
  // is the one to get ref "2".
  timings.heartbeat = 300ms;
  Relay relay(server, timings);
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  peer.send(delivery("req_1", R"(,"event_id":"evt_1","attempt":2)"));
  EXPECT_EQ(peer.read_text(),
            R"(["1","2","cli:des_1","response",{"error":"no local target of `morvanta listen` takes this event","id":"req_1"}])");
  DeliveryReport report = relay.handled();
  EXPECT_EQ(report.event_id, "evt_1");
  EXPECT_EQ(report.attempt, 2u);
  EXPECT_TRUE(report.outcomes.empty());
  EXPECT_EQ(peer.read_text(), R"([null,"3","phoenix","heartbeat",{}])");
  EXPECT_EQ(peer.read_text(), R"([null,"4","phoenix","heartbeat",{}])");
}

TEST(RelaySession, BackOffDoublesWhileNoSessionJoinsAndFallsBackAfterAJoin) {
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  timings.join = 50ms;
  Relay relay(server, timings);
  std::vector<long> delays;
  for (int i = 0; i < 7; ++i) {
    // Lives until the end of the pass, so the connection stays open while the 50 ms join limit
    // runs out.
    auto peer = server.accept();  // upgraded, never answered
    std::chrono::milliseconds delay{};
    EXPECT_EQ(relay.reconnecting(&delay), "the server did not start the session in time");
    delays.push_back(static_cast<long>(delay.count()));
  }
  // Doubling from 1 ms: after 16 would come 32, which the 30 ms maximum cuts to 30, where it
  // stays. The session that joins next brings the delay back to 1 ms.
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  peer.close();
  std::chrono::milliseconds delay{};
  EXPECT_EQ(relay.reconnecting(&delay), "the server closed the connection");
  EXPECT_EQ(delay, 1ms);
}

// A target on a thread of its own.
struct Target {
  // Hides the relay's own Target for the rest of this namespace, hence the spelled-out
  // `listen::Target` below. The thread is the last member, so it starts once the context and the
  // server it runs exist.
  Target(std::string answer, test::Behaviour behaviour = test::Behaviour::answer)
      : server(ctx, std::move(answer), behaviour), thread([this] { ctx.run(); }) {}
  // The context is stopped first: its server may still have work pending, and run() would then not
  // return and the join would wait for good.
  ~Target() {
    ctx.stop();
    thread.join();
  }
  listen::Target target() const { return listen::Target{Url::parse(server.url()), {}, {}}; }
  asio::io_context ctx;
  test::LocalServer server;
  std::thread thread;
};

// 500 deliveries are far more than may be in flight at once, so most have to wait for a slot, and
// none may be lost or answered twice on the way.
TEST(RelaySession, EveryDeliveryOfABurstIsAnsweredExactlyOnce) {
  constexpr int count = 500;
  Target target(test::LocalServer::ok("done"));
  WsTestServer server;
  Relay relay(server, test::fast_relay_timings(), {target.target()});
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  // Sent from a second thread so that this one reads answers meanwhile. Sending the whole burst
  // first could fill the connection in both directions and leave each side waiting for the other.
  std::thread burst([&] {
    for (int i = 0; i < count; ++i) peer.send(delivery("req_" + std::to_string(i)));
  });
  // A multiset keeps duplicates, so an ID answered twice counts 2 below instead of vanishing into
  // a single entry.
  std::multiset<std::string> ids;
  std::string first;
  for (int i = 0; i < count; ++i) {
    auto frame = json::parse(peer.read_text());
    const auto& elements = frame.as_array();
    ASSERT_EQ(elements.at(3).as_string(), "response");
    // Refs are given in the order the responses go out, whichever deliveries they answer: the
    // first has "2", the last "501". The ID is therefore checked apart from the ref.
    EXPECT_EQ(elements.at(1).as_string(), std::to_string(i + 2));
    const auto& payload = elements.at(4);
    ids.insert(payload.find("id")->as_string());
    EXPECT_EQ(payload.find("status")->as_u64(), 200u);
    // Base64 for "done", the target's body.
    EXPECT_EQ(payload.find("body")->as_string(), "ZG9uZQ==");
  }
  burst.join();
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(ids.count("req_" + std::to_string(i)), 1u) << i;
  }
  int handled = 0;
  // The reports have been queueing up unread; the loop takes them until none comes for 200 ms.
  while (auto event = relay.next(200ms)) {
    if (std::holds_alternative<RelayReport::Handled>(event->value)) ++handled;
  }
  EXPECT_EQ(handled, count);
  EXPECT_EQ(target.server.seen().size(), static_cast<std::size_t>(count));
}

TEST(RelaySession, DeliveriesAreAnsweredWhenNobodyReadsTheReports) {
  Target target(test::LocalServer::ok(""));
  WsTestServer server;
  Relay relay(server, test::fast_relay_timings(), {target.target()});
  { auto gone = std::move(relay.reports()); }
  // The receiver is gone, so there is no waiting for Connected here; the answer below is what
  // shows that the session runs and that reports without a reader do not hold it up.
  WsPeer peer = joined(server);
  peer.send(delivery("req_1"));
  auto frame = json::parse(peer.read_text());
  EXPECT_EQ(frame.as_array().at(4).find("status")->as_u64(), 200u);
}

// A target that takes requests and never answers, and tells when a client
// hangs up on it.
class SilentTarget {
 public:
  // Port 0 lets the system choose a free port, which `target` reads back from the acceptor. The
  // context is never run: the sockets are used with blocking calls alone.
  SilentTarget() : acceptor_(ctx_, {asio::ip::make_address("127.0.0.1"), 0}) {}
  listen::Target target() const {
    return listen::Target{
        Url::parse("http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port())), {}, {}};
  }
  // A blocking accept has no time limit, so poll waits first. A timeout throws, which lets tests
  // state with EXPECT_THROW that no further request was started. The request's bytes are left
  // unread.
  asio::ip::tcp::socket accept(std::chrono::milliseconds limit = 5s) {
    pollfd pfd{acceptor_.native_handle(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) != 1) {
      throw std::runtime_error("no request came");
    }
    asio::ip::tcp::socket socket(ctx_);
    acceptor_.accept(socket);
    return socket;
  }
  // Whether the client closes the connection within `limit`.
  static bool hung_up(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      // Polls in steps of 50 ms so that the deadline is looked at again between them; the wait may
      // overrun `limit` by about one step.
      pollfd pfd{socket.native_handle(), POLLIN, 0};
      if (::poll(&pfd, 1, 50) != 1) continue;
      boost::system::error_code ec;
      // Reads and discards the request's own bytes, which would otherwise hide the end of the
      // connection behind them. Only an error, the end of the stream or a reset, means the client
      // hung up.
      socket.read_some(asio::buffer(buffer), ec);
      if (ec) return true;
    }
    return false;
  }

 private:
  asio::io_context ctx_;
  asio::ip::tcp::acceptor acceptor_;
};

TEST(RelaySession, AbortingTheTaskStopsItsDeliveryHandlers) {
  SilentTarget target;
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  // Far longer than the 5 s the hang-ups are given below, so they can come only from the abort and
  // not from a forward running out of time.
  timings.forward = 60s;
  auto relay = std::make_unique<Relay>(server, timings, std::vector{target.target()});
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay->connected());
  std::vector<asio::ip::tcp::socket> requests;
  for (int i = 0; i < 3; ++i) {
    peer.send(delivery("req_" + std::to_string(i)));
    // Accepting each request before going on makes sure that all three forwards are under way when
    // the task is aborted.
    requests.push_back(target.accept());
  }
  relay->task().abort();
  EXPECT_EQ(relay->result_text(), "listen stopped: the relay task was cancelled");
  EXPECT_EQ(relay->next(), std::nullopt);
  EXPECT_TRUE(relay->reports().closed());
  for (auto& request : requests) EXPECT_TRUE(SilentTarget::hung_up(request, 5s));
  EXPECT_EQ(peer.read(), std::nullopt);  // the connection went too, unanswered
}

// A forward begun in one session goes on after that session ends, but its answer belongs to a
// connection that no longer exists and must not be sent on the next one.
TEST(RelaySession, HandlersOutliveASessionButTheirAnswersAreDropped) {
  SilentTarget target;
  WsTestServer server;
  Relay relay(server, test::fast_relay_timings(), {target.target()});
  WsPeer first = joined(server);
  ASSERT_TRUE(relay.connected());
  first.send(delivery("req_old"));
  auto slow = target.accept();
  first.close();
  EXPECT_EQ(relay.reconnecting(), "the server closed the connection");
  WsPeer second = joined(server);
  ASSERT_TRUE(relay.connected());
  EXPECT_FALSE(SilentTarget::hung_up(slow, 100ms));  // still forwarding
  second.send(delivery("req_new"));
  auto fresh = target.accept();
  // Answer the old request first: its answer must not reach the new session.
  std::string ok = test::LocalServer::ok("");
  asio::write(slow, asio::buffer(ok));
  asio::write(fresh, asio::buffer(ok));
  // The first frame on the new connection has to be the new delivery's answer; an answer to
  // "req_old" sent here would most likely come first and show.
  auto frame = json::parse(second.read_text());
  EXPECT_EQ(frame.as_array().at(4).find("id")->as_string(), "req_new");
}

// Two silent requests fill both slots, so the third delivery reaches the target only after one of
// them has been answered.
TEST(RelaySession, AtTheInFlightLimitNoFurtherFrameIsTaken) {
  SilentTarget target;
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  timings.in_flight = 2;
  Relay relay(server, timings, {target.target()});
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  for (int i = 0; i < 3; ++i) peer.send(delivery("req_" + std::to_string(i)));
  auto first = target.accept();
  auto second = target.accept();
  EXPECT_THROW(target.accept(300ms), std::runtime_error);  // the third waits at the server
  // Closed after the answer, so that the next request needs a connection.
  std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  asio::write(first, asio::buffer(ok));
  first.close();
  EXPECT_EQ(json::parse(peer.read_text()).as_array().at(3).as_string(), "response");
  auto third = target.accept();  // taken once an answer has gone back
  asio::write(second, asio::buffer(ok));
  asio::write(third, asio::buffer(ok));
  // The last two forwards run side by side and may be answered in either order, so just the event
  // is checked, not the IDs.
  EXPECT_EQ(json::parse(peer.read_text()).as_array().at(3).as_string(), "response");
  EXPECT_EQ(json::parse(peer.read_text()).as_array().at(3).as_string(), "response");
}

// A frame larger than the budget is taken when it is alone, so a budget of one byte lets
// deliveries through one at a time. The answers therefore come in the order sent, and each ID can
// be checked.
TEST(RelaySession, WhileTheFrameBudgetIsSpentNoFurtherFrameIsRead) {
  SilentTarget target;
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  timings.frame_budget = 1;  // every delivery spends it alone
  Relay relay(server, timings, {target.target()});
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  for (int i = 0; i < 3; ++i) peer.send(delivery("req_" + std::to_string(i)));
  auto first = target.accept();
  EXPECT_THROW(target.accept(300ms), std::runtime_error);  // the second waits at the server
  std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  asio::write(first, asio::buffer(ok));
  first.close();
  EXPECT_EQ(json::parse(peer.read_text()).as_array().at(4).find("id")->as_string(), "req_0");
  auto second = target.accept();  // read once the first answer has gone back
  EXPECT_THROW(target.accept(300ms), std::runtime_error);
  asio::write(second, asio::buffer(ok));
  second.close();
  EXPECT_EQ(json::parse(peer.read_text()).as_array().at(4).find("id")->as_string(), "req_1");
  auto third = target.accept();
  asio::write(third, asio::buffer(ok));
  EXPECT_EQ(json::parse(peer.read_text()).as_array().at(4).find("id")->as_string(), "req_2");
}

TEST(RelaySession, DeliveriesOfAnEndedSessionSpendTheBudgetOfTheNextUntilTheirForwardsEnd) {
  SilentTarget target;
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  // The IDs used here have the same length, so the frames have the same size. The old delivery
  // holds one share and "req_1" the other, which spends the budget and leaves "req_2" waiting
  // until a share is free.
  timings.frame_budget = 2 * delivery("req_0").size();  // two deliveries spend it
  // Keeps the old forward from timing out, which would free its share before the test answers it.
  timings.forward = 60s;
  Relay relay(server, timings, {target.target()});
  WsPeer first = joined(server);
  ASSERT_TRUE(relay.connected());
  first.send(delivery("req_0"));
  auto old = target.accept();
  first.drop();
  EXPECT_EQ(relay.reconnecting(), "the server closed the connection");
  WsPeer second = joined(server);
  ASSERT_TRUE(relay.connected());
  second.send(delivery("req_1"));
  second.send(delivery("req_2"));
  auto next = target.accept();  // the budget had room for one more
  // The other waits at the server while the old delivery's forward runs.
  EXPECT_THROW(target.accept(300ms), std::runtime_error);
  EXPECT_FALSE(SilentTarget::hung_up(old, 100ms));
  // The old forward ends; its answer goes nowhere, and its share is free.
  std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  asio::write(old, asio::buffer(ok));
  old.close();
  auto last = target.accept();
  asio::write(next, asio::buffer(ok));
  asio::write(last, asio::buffer(ok));
  // Both forwards are answered at nearly the same time, so the order of their responses is open
  // and a set compares them without it.
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    ids.insert(json::parse(second.read_text()).as_array().at(4).find("id")->as_string());
  }
  EXPECT_EQ(ids, (std::set<std::string>{"req_1", "req_2"}));
}

TEST(RelaySession, AtTheInFlightLimitTheEndOfTheConnectionIsSeenAtOnce) {
  SilentTarget target;
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  timings.forward = 60s;
  // The counts below rest on this limit: of 70 deliveries 64 are forwarded and 6 are held.
  ASSERT_EQ(timings.in_flight, 64u);
  Relay relay(server, timings, {target.target()});
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  for (int i = 0; i < 70; ++i) peer.send(delivery("req_" + std::to_string(i)));
  std::vector<asio::ip::tcp::socket> requests;
  for (int i = 0; i < 64; ++i) requests.push_back(target.accept());
  peer.drop();
  // The report is awaited for 5 s at most while the forwards could run for 60 s, so it cannot have
  // waited for a slot to free.
  EXPECT_EQ(relay.reconnecting(), "the server closed the connection");
}

// The silence limit also covers sending. The 30 answers from the target come to some 26 MiB of
// body, more than the connection is expected to buffer for a peer that does not read.
TEST(RelaySession, ASendThatCannotGoOutEndsTheSessionAtTheSilenceLimit) {
  // Answers of nearly 1 MiB to a server that has stopped reading fill the
  // connection; the server's pings keep coming meanwhile.
  Target target(test::LocalServer::ok(std::string(900 * 1024, 'x')));
  WsTestServer server;
  RelayTimings timings = test::fast_relay_timings();
  timings.silence = 500ms;
  Relay relay(server, timings, {target.target()});
  WsPeer peer = joined(server);
  ASSERT_TRUE(relay.connected());
  std::atomic<bool> done{false};
  // A ping every 50 ms keeps frames coming well within the 500 ms limit, so that the stuck send is
  // what ends the session. The catch is needed because an exception leaving a thread's function
  // ends the whole program.
  std::thread pinging([&] {
    try {
      for (int i = 0; i < 30; ++i) peer.send(delivery("req_" + std::to_string(i)));
      while (!done) {
        peer.ping();
        std::this_thread::sleep_for(50ms);
      }
    } catch (const std::exception&) {
      // The client has dropped the connection.
    }
  });
  // Joined whichever way the test ends, a failed assertion included.
  struct StopPinging {
    std::atomic<bool>& done;
    std::thread& pinging;
    ~StopPinging() {
      done = true;
      if (pinging.joinable()) pinging.join();
    }
  } stop_pinging{done, pinging};
  // Some answers go out before the connection fills.
  std::optional<RelayReport> report;
  // Passes over the Handled reports of answers that did go out. It also stops when no report
  // comes, which the assertion after it then catches.
  do {
    report = relay.next();
  } while (report && std::holds_alternative<RelayReport::Handled>(report->value));
  ASSERT_TRUE(report && std::holds_alternative<RelayReport::Reconnecting>(report->value));
  EXPECT_EQ(std::get<RelayReport::Reconnecting>(report->value).message,
            "no word from the server for 0.5 s");
  done = true;
  pinging.join();
  // The failed send costs just that connection: the relay connects and joins again.
  WsPeer again = joined(server);
  EXPECT_TRUE(relay.connected());
}

}  // namespace
}  // namespace morvanta::listen
