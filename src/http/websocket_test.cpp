/*
 * Exercises the WebSocket client against a server living in the same process. The client's
 * coroutines run to their end on the fixture's io_context, while the server's blocking calls go on
 * a second thread that is joined before the step returns. Tests keep the accepted peer in an
 * optional declared outside the server lambda, so it outlives that thread and the test can go on
 * talking through it afterwards. Failures are compared by the text of the thrown Error.
 */
#include "http/websocket.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "testutil/certificates.hpp"
#include "testutil/scoped_env.hpp"
#include "testutil/ports.hpp"
#include "testutil/run.hpp"
#include "testutil/websocket_server.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::WsPeer;
using test::WsTestServer;

class WebSocketTest : public ::testing::Test {
 protected:
  // Runs `task` here, on the test's own context, to its end.
  template <class T>
  T run(asio::awaitable<T> task) {
    return test::run_to_end(ctx_, std::move(task));
  }

  // The same while `server` plays the server's part with its blocking calls
  // on a thread of its own, joined before this returns; a failure there
  // fails the test.
  template <class T, class Server>
  T run_beside(Server server, asio::awaitable<T> task) {
    // Written by the server's thread and read here only after the join, so it needs no lock.
    std::string failure;
    std::thread thread([&] {
      try {
        server();
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole process, so its text is
        // kept and reported after the join.
        failure = e.what();
      }
    });
    // Joining in a destructor covers the path where run throws, which connect_error relies on:
    // destroying a thread still joinable would call std::terminate.
    struct Joined {
      std::thread& thread;
      const std::string& failure;
      ~Joined() {
        thread.join();
        if (!failure.empty()) ADD_FAILURE() << "the server's part failed: " << failure;
      }
    } joined{thread, failure};
    // The awaitable does nothing until it is run, so the client's work starts only here, with the
    // server's thread already created.
    return run(std::move(task));
  }

  // A connection to `url`, which `server` answers meanwhile.
  template <class Server>
  WebSocket connect(const std::string& url, Server server) {
    return run_beside(std::move(server), WebSocket::connect(Url::parse(url), 5s));
  }

  // The text of the WebSocket error that connecting to `url` fails with,
  // while `server` answers.
  template <class Server>
  std::string connect_error(const std::string& url, Server server,
                            std::chrono::milliseconds timeout = 5s) {
    // Only Error is caught; any other exception goes on to the test and fails it.
    try {
      run_beside(std::move(server), WebSocket::connect(Url::parse(url), timeout));
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(ErrorKind::websocket)) << e.what();
      return e.what();
    }
    // Returned rather than reported, so that the caller's comparison fails and shows it.
    return "no error";
  }

  // Connections are bound to this context's executor, so later reads and sends have to run on it
  // too. Being a fixture member, it outlives the sockets declared in a test's body.
  asio::io_context ctx_;
};

// The default path carries a query, so connect has to join path and query again for the upgrade
// request.
std::string ws_url(const WsTestServer& server, const std::string& path = "/relay/websocket?vsn=2.0.0") {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST_F(WebSocketTest, TextBinaryAndControlFramesBothWays) {
  WsTestServer server;
  std::optional<WsPeer> peer;
  WebSocket ws = connect(ws_url(server), [&] { peer.emplace(server.accept()); });

  run(ws.send_text("[\"1\",\"1\",\"cli:d\",\"phx_join\",{}]"));
  EXPECT_EQ(peer->read_text(), "[\"1\",\"1\",\"cli:d\",\"phx_join\",{}]");

  auto before = ws.last_frame();
  // Moves the steady clock on, as the check on last_frame below is a strict greater-than.
  std::this_thread::sleep_for(5ms);
  // The ping goes out ahead of the two messages. The client's read takes it in the control
  // callback and carries on, so the first result is the binary message.
  peer->ping();
  // The length is given because the data starts with a zero byte, which would end a plain C string
  // at once.
  peer->send_binary(std::string("\x00\x01", 2));
  peer->send("hello");
  auto binary = run(ws.read());
  ASSERT_TRUE(binary);
  EXPECT_FALSE(binary->text);
  EXPECT_EQ(binary->data, std::string("\x00\x01", 2));
  EXPECT_GT(ws.last_frame(), before);
  auto text = run(ws.read());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text);
  EXPECT_EQ(text->data, "hello");
}

TEST_F(WebSocketTest, TheServerEndingTheConnectionIsNoMessage) {
  for (bool close_frame : {true, false}) {
    WsTestServer server;
    std::optional<WsPeer> peer;
    WebSocket ws = connect(ws_url(server), [&] { peer.emplace(server.accept()); });
    auto end = [&] {
      if (close_frame) {
        peer->close();
      } else {
        peer->drop();
      }
    };
    // The server ends the connection while the read is under way. With a close frame or without
    // one, read has to give nullopt rather than throw.
    EXPECT_EQ(run_beside(end, ws.read()), std::nullopt) << "close frame: " << close_frame;
  }
}

TEST_F(WebSocketTest, AServerThatStallsBeforeTheUpgradeRunsOutTheConnectTime) {
  WsTestServer server;
  std::optional<WsPeer> peer;
  // The TCP connection is taken but the upgrade request gets no answer, so the deadline set on the
  // stream expires during the handshake; 200 ms is printed as 0.2 s.
  EXPECT_EQ(connect_error(ws_url(server), [&] { peer.emplace(server.accept_tcp()); }, 200ms),
            "no connection within 0.2 s");
}

TEST_F(WebSocketTest, RefusedConnectionAndBadUrlsFail) {
  auto nobody = [] {};
  EXPECT_EQ(connect_error("ws://127.0.0.1:" + std::to_string(test::unused_port()) + "/", nobody),
            "Connection refused");
  // The scheme is refused before any lookup or connection, so nothing has to listen on that port.
  EXPECT_EQ(connect_error("http://127.0.0.1:1/", nobody), "not a WebSocket URL: http://127.0.0.1:1/");
}

TEST_F(WebSocketTest, AMessageOverTheLimitFailsTheRead) {
  WsTestServer server;
  std::optional<WsPeer> peer;
  WebSocket ws = connect(ws_url(server), [&] { peer.emplace(server.accept()); });
  auto send = [&] {
    try {
      // One byte over the limit, 67108865 against 67108864, is the smallest message the read
      // refuses.
      peer->send(std::string(websocket_message_limit + 1, 'x'));
      peer->read();  // answers the client's close frame
    } catch (const std::exception&) {
      // The client may drop the connection before all of it has gone.
    }
  };
  try {
    run_beside(send, ws.read());
    ADD_FAILURE() << "the read succeeded";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::websocket));
    EXPECT_STREQ(e.what(), "a message from the server is over the 64 MiB limit");
  }
}

TEST_F(WebSocketTest, WssChecksTheChainAndTheHostName) {
  struct Case {
    std::string cert_host;
    bool trust_ca;
    std::string error;  // empty: connects
  };
  // The first case passes both checks, the second fails only on the chain and the third only on
  // the name. Both failures give the same OpenSSL reason.
  const std::vector<Case> cases = {
      {"127.0.0.1", true, ""},
      {"127.0.0.1", false, "certificate verify failed"},
      {"other.example", true, "certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert_host + (c.trust_ca ? " trusted" : " untrusted"));
    test::TestCertificates certs(c.cert_host);
    WsTestServer server(certs.cert(), certs.key());
    // Set before connecting, because each wss connection builds its own TLS context and looks up
    // the trust store then.
    test::ScopedEnv ca("SSL_CERT_FILE", c.trust_ca ? certs.ca().c_str() : "/nonexistent");
    const std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/relay";
    std::optional<WsPeer> peer;
    if (c.error.empty()) {
      // The server's upgrade has to run beside the client's connect, as each side waits for the
      // other's handshake messages.
      WebSocket ws = connect(url, [&] {
        peer.emplace(server.accept_tcp());
        peer->upgrade();
      });
      run(ws.send_text("over tls"));
      EXPECT_EQ(peer->read_text(), "over tls");
    } else {
      auto refused = [&] {
        peer.emplace(server.accept_tcp());
        try {
          peer->upgrade();
        } catch (const std::exception&) {
          // The client gives up during the handshake.
        }
      };
      // Searched for rather than compared whole, since the library's text may hold more than the
      // reason.
      EXPECT_NE(connect_error(url, refused).find(c.error), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace morvanta
