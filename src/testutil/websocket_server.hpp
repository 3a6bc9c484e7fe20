// For tests only: a WebSocket server on a loopback port, driven step by step
// from the test's own thread with blocking calls (each bounded by a few
// seconds, so a test that waits for something that never comes fails rather
// than hangs). With certificate files it speaks wss.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "http/openssl_library.hpp"  // before Asio's TLS headers, as in the client

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace morvanta::test {

// One accepted connection.
class WsPeer {
 public:
  using tcp = boost::asio::ip::tcp;
  using Plain = boost::beast::websocket::stream<tcp::socket>;
  using Tls = boost::beast::websocket::stream<boost::asio::ssl::stream<tcp::socket>>;

  WsPeer(tcp::socket socket, boost::asio::ssl::context* tls) {
    set_timeout(socket, std::chrono::seconds(5));
    if (tls) {
      tls_ = std::make_unique<Tls>(std::move(socket), *tls);
    } else {
      plain_ = std::make_unique<Plain>(std::move(socket));
    }
  }

  // The TLS handshake (for wss) and the WebSocket upgrade.
  void upgrade() {
    if (tls_) {
      tls_->next_layer().handshake(boost::asio::ssl::stream_base::server);
      tls_->accept();
    } else {
      plain_->accept();
    }
  }

  // The next data message's text; none when the client has gone. Throws
  // when nothing comes within the read time-out.
  std::optional<std::string> read() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    with([&](auto& ws) { ws.read(buffer, ec); });
    if (ec == boost::beast::websocket::error::closed || ec == boost::asio::error::eof ||
        ec == boost::asio::error::connection_reset) {
      return std::nullopt;
    }
    if (ec) throw std::runtime_error("test server read: " + ec.message());
    return boost::beast::buffers_to_string(buffer.data());
  }

  std::string read_text() {
    auto text = read();
    if (!text) throw std::runtime_error("test server: the client went away");
    return *text;
  }

  void send(const std::string& text) {
    with([&](auto& ws) {
      ws.text(true);
      ws.write(boost::asio::buffer(text));
    });
  }

  void send_binary(const std::string& bytes) {
    with([&](auto& ws) {
      ws.binary(true);
      ws.write(boost::asio::buffer(bytes));
    });
  }

  void ping() {
    with([&](auto& ws) { ws.ping({}); });
  }

  void pong() {
    with([&](auto& ws) { ws.pong({}); });
  }

  // A close frame; the connection then ends.
  void close() {
    boost::system::error_code ignored;
    with([&](auto& ws) { ws.close(boost::beast::websocket::close_code::normal, ignored); });
  }

  // A close frame, then, once the client's own close frame is on its way,
  // a reset in place of the end of the stream: how a server that closes
  // while it is still reading can end it. Plain connections only.
  void close_then_reset() {
    static const char frame[] = {'\x88', '\x02', '\x03', '\xe8'};  // close, code 1000
    auto& socket = plain_->next_layer();
    boost::asio::write(socket, boost::asio::buffer(frame, sizeof frame));
    char reply[64];
    boost::system::error_code ignored;
    socket.read_some(boost::asio::buffer(reply), ignored);
    ::linger reset{1, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket.close(ignored);
  }

  // Ends the TCP connection without a closing handshake.
  void drop() {
    boost::system::error_code ignored;
    auto& socket = plain_ ? plain_->next_layer() : tls_->next_layer().next_layer();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void set_read_timeout(std::chrono::milliseconds timeout) {
    set_timeout(plain_ ? plain_->next_layer() : tls_->next_layer().next_layer(), timeout);
  }

 private:
  static void set_timeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  template <class F>
  void with(F&& f) {
    if (plain_) {
      f(*plain_);
    } else {
      f(*tls_);
    }
  }

  std::unique_ptr<Plain> plain_;
  std::unique_ptr<Tls> tls_;
};

class WsTestServer {
 public:
  using tcp = boost::asio::ip::tcp;

  WsTestServer() : acceptor_(ctx_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}

  // A wss server with this certificate chain and key (PEM files).
  WsTestServer(const std::string& cert_file, const std::string& key_file) : WsTestServer() {
    tls_.emplace(boost::asio::ssl::context::tls_server);
    tls_->use_certificate_chain_file(cert_file);
    tls_->use_private_key_file(key_file, boost::asio::ssl::context::pem);
  }

  int port() const { return acceptor_.local_endpoint().port(); }

  // The server URL a ServerConfig takes ("http://127.0.0.1:{port}").
  std::string http_url(const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port());
  }

  // The next TCP connection, not yet upgraded. Throws when none comes soon.
  WsPeer accept_tcp(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    pollfd pfd{acceptor_.native_handle(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) {
      throw std::runtime_error("test server: no connection came");
    }
    tcp::socket socket(ctx_);
    acceptor_.accept(socket);
    return WsPeer(std::move(socket), tls_ ? &*tls_ : nullptr);
  }

  // The next connection, upgraded.
  WsPeer accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    WsPeer peer = accept_tcp(timeout);
    peer.upgrade();
    return peer;
  }

 private:
  boost::asio::io_context ctx_;
  tcp::acceptor acceptor_;
  std::optional<boost::asio::ssl::context> tls_;
};

}  // namespace morvanta::test
