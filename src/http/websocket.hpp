// A WebSocket client connection (Boost.Beast over Asio; OpenSSL for wss).
//
// wss checks the server's certificate chain against the system's trust
// store (or SSL_CERT_FILE / SSL_CERT_DIR when set, as OpenSSL programs read
// them) and the certificate's name against the URL's host; TLS 1.2 at least.
//
// One reader and one writer may be active at the same time, both started
// from the executor the connection was made on (a strand where the runtime
// has several threads). Pings are answered by the connection itself; every
// frame received, control frames included, moves last_frame().
//
// Failures are Error::websocket values whose text is the library's or the
// operating system's own ("Connection refused", "certificate verify
// failed", "The WebSocket handshake was declined by the remote peer").
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/url.hpp"
#include "platform/error.hpp"

namespace morvanta {

// Largest message taken from the server; a larger one fails the read.
inline constexpr std::size_t websocket_message_limit = 64 * 1024 * 1024;

struct WebSocketMessage {
  bool text = true;  // a text message, else a binary one
  std::string data;
};

class WebSocket {
 public:
  struct Impl;

  // Resolves, connects, sets up TLS for wss and upgrades, all of it within
  // `timeout`. Throws Error::websocket: a URL that is not ws or wss with a
  // host, the network's, TLS's or the upgrade's failure, or "no connection
  // within {} s" when the time runs out. Cancellation throws likewise.
  static boost::asio::awaitable<WebSocket> connect(Url url, std::chrono::milliseconds timeout);

  // No connection: reads and sends fail with "not connected".
  WebSocket() noexcept;
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // The next text or binary message; none when the server has ended the
  // connection (a close frame, whatever the teardown after it reports, or
  // the end of the stream). Throws
  // Error::websocket for any other failure, a message over
  // websocket_message_limit included.
  boost::asio::awaitable<std::optional<WebSocketMessage>> read();

  // Sends one text frame and waits until it has gone out. Throws
  // Error::websocket.
  boost::asio::awaitable<void> send_text(std::string text);

  // When the last frame of any kind arrived (the connection's start before
  // the first).
  std::chrono::steady_clock::time_point last_frame() const noexcept;

  // Whether the server's close frame has arrived: a send that fails after it
  // fails because the server is closing.
  bool peer_closed() const noexcept;

  // Drops the connection at once, without a closing handshake; a read or a
  // send in progress fails. Safe to call more than once.
  void close() noexcept;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvanta
