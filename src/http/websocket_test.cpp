#include "http/websocket.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "testutil/scoped_env.hpp"
#include "testutil/temp_dir.hpp"
#include "testutil/emulator_process.hpp"
#include "testutil/ports.hpp"
#include "testutil/websocket_server.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::WsTestServer;

class WebSocketTest : public ::testing::Test {
 protected:
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(strand_, std::move(task), asio::use_future);
  }

  std::future<WebSocket> connect(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    return start(WebSocket::connect(Url::parse(url), timeout));
  }

  static std::string error_of(std::future<WebSocket>& f) {
    try {
      f.get();
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(ErrorKind::websocket)) << e.what();
      return e.what();
    }
    return "no error";
  }

  asio::thread_pool pool_{2};
  asio::strand<asio::thread_pool::executor_type> strand_ = asio::make_strand(pool_.get_executor());
};

std::string ws_url(const WsTestServer& server, const std::string& path = "/relay/websocket?vsn=2.0.0") {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST_F(WebSocketTest, TextBinaryAndControlFramesBothWays) {
  WsTestServer server;
  auto connecting = connect(ws_url(server));
  auto peer = server.accept();
  WebSocket ws = connecting.get();

  start(ws.send_text("[\"1\",\"1\",\"cli:d\",\"phx_join\",{}]")).get();
  EXPECT_EQ(peer.read_text(), "[\"1\",\"1\",\"cli:d\",\"phx_join\",{}]");

  auto before = ws.last_frame();
  std::this_thread::sleep_for(5ms);
  peer.ping();
  peer.send_binary(std::string("\x00\x01", 2));
  peer.send("hello");
  auto binary = start(ws.read()).get();
  ASSERT_TRUE(binary);
  EXPECT_FALSE(binary->text);
  EXPECT_EQ(binary->data, std::string("\x00\x01", 2));
  EXPECT_GT(ws.last_frame(), before);
  auto text = start(ws.read()).get();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text);
  EXPECT_EQ(text->data, "hello");
}

TEST_F(WebSocketTest, TheServerEndingTheConnectionIsNoMessage) {
  for (bool close_frame : {true, false}) {
    WsTestServer server;
    auto connecting = connect(ws_url(server));
    auto peer = server.accept();
    WebSocket ws = connecting.get();
    auto reading = start(ws.read());
    if (close_frame) {
      peer.close();
    } else {
      peer.drop();
    }
    EXPECT_EQ(reading.get(), std::nullopt) << "close frame: " << close_frame;
  }
}

TEST_F(WebSocketTest, AServerThatStallsBeforeTheUpgradeRunsOutTheConnectTime) {
  WsTestServer server;
  auto connecting = connect(ws_url(server), 200ms);
  auto peer = server.accept_tcp();
  EXPECT_EQ(error_of(connecting), "no connection within 0.2 s");
}

TEST_F(WebSocketTest, RefusedConnectionAndBadUrlsFail) {
  auto refused = connect("ws://127.0.0.1:" + std::to_string(test::unused_port()) + "/");
  EXPECT_EQ(error_of(refused), "Connection refused");
  auto http = connect("http://127.0.0.1:1/");
  EXPECT_EQ(error_of(http), "not a WebSocket URL: http://127.0.0.1:1/");
}

TEST_F(WebSocketTest, AMessageOverTheLimitFailsTheRead) {
  WsTestServer server;
  auto connecting = connect(ws_url(server));
  auto peer = server.accept();
  WebSocket ws = connecting.get();
  auto reading = start(ws.read());
  std::thread sender([&] {
    try {
      peer.send(std::string(websocket_message_limit + 1, 'x'));
      peer.read();  // answers the client's close frame
    } catch (const std::exception&) {
      // The client may drop the connection before all of it has gone.
    }
  });
  try {
    reading.get();
    ADD_FAILURE() << "the read succeeded";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::websocket));
    EXPECT_STREQ(e.what(), "a message from the server is over the 64 MiB limit");
  }
  sender.join();
}

// A throw-away CA and a certificate for `host`, made by the emulator's own
// helper.
struct TestCertificates {
  explicit TestCertificates(const std::string& host) {
    test::ChildProcess python(
        {"/usr/bin/python3", "-c",
         "import sys; from pathlib import Path; from tests.service.tls import make_certificates; "
         "make_certificates(Path(sys.argv[1]), [sys.argv[2]]); print('ok', flush=True)",
         dir.path().string(), host},
        test::repo_root());
    if (python.read_line() != "ok") throw std::runtime_error("no certificates");
  }
  std::string ca() const { return (dir.path() / "ca.pem").string(); }
  std::string cert() const { return (dir.path() / "server.pem").string(); }
  std::string key() const { return (dir.path() / "server-key.pem").string(); }
  test::TempDir dir;
};

TEST_F(WebSocketTest, WssChecksTheChainAndTheHostName) {
  struct Case {
    std::string cert_host;
    bool trust_ca;
    std::string error;  // empty: connects
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true, ""},
      {"127.0.0.1", false, "certificate verify failed"},
      {"other.example", true, "certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert_host + (c.trust_ca ? " trusted" : " untrusted"));
    TestCertificates certs(c.cert_host);
    WsTestServer server(certs.cert(), certs.key());
    test::ScopedEnv ca("SSL_CERT_FILE", c.trust_ca ? certs.ca().c_str() : "/nonexistent");
    auto connecting = connect("wss://127.0.0.1:" + std::to_string(server.port()) + "/relay");
    auto peer = server.accept_tcp();
    if (c.error.empty()) {
      peer.upgrade();
      WebSocket ws = connecting.get();
      start(ws.send_text("over tls")).get();
      EXPECT_EQ(peer.read_text(), "over tls");
    } else {
      try {
        peer.upgrade();
      } catch (const std::exception&) {
        // The client gives up during the handshake.
      }
      EXPECT_NE(error_of(connecting).find(c.error), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace morvanta
