#include "http/websocket.hpp"

// First: OpenSSL's functions are called through the table of the library
// opened on first use, Asio's TLS code included.
#include "http/openssl_library.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "http/connect_first.hpp"
#include "http/name_lookup.hpp"
#include "platform/duration_text.hpp"

namespace morvanta {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

Error websocket_error(const boost::system::error_code& ec) {
  if (ec == websocket::error::message_too_big) {
    return Error::websocket(fmt::format("a message from the server is over the {} MiB limit",
                                        websocket_message_limit / (1024 * 1024)));
  }
  return Error::websocket(ec.message());
}

// The peer ended the connection, as opposed to a failure.
bool is_end(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

struct WebSocket::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<std::optional<WebSocketMessage>> read() = 0;
  virtual asio::awaitable<void> send_text(std::string text) = 0;
  virtual void close() noexcept = 0;

  void touch() noexcept { last_frame.store(std::chrono::steady_clock::now()); }

  std::atomic<std::chrono::steady_clock::time_point> last_frame{std::chrono::steady_clock::now()};
  // The server's close frame has arrived.
  std::atomic<bool> peer_closed{false};
};

namespace {

template <class Stream>
struct StreamImpl final : WebSocket::Impl {
  template <class... Args>
  explicit StreamImpl(Args&&... args) : ws(std::forward<Args>(args)...) {
    ws.read_message_max(websocket_message_limit);
    // Liveness is the caller's business (heartbeats, a silence limit); the
    // opening handshake has connect's deadline. What is left bounds the
    // closing handshake the stream starts itself when the server breaks the
    // protocol (a message over the limit, say).
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(5);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      touch();
      if (kind == websocket::frame_type::close) peer_closed.store(true);
    });
    ws.text(true);
  }

  asio::awaitable<std::optional<WebSocketMessage>> read() override {
    buffer.clear();
    auto [ec, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (ec) {
      // Once the server has said it is closing, whatever the teardown that
      // follows reports (a reset, a write into a shut socket) is its end.
      if (is_end(ec) || peer_closed.load()) co_return std::nullopt;
      throw websocket_error(ec);
    }
    touch();
    WebSocketMessage message{ws.got_text(), beast::buffers_to_string(buffer.data())};
    co_return message;
  }

  asio::awaitable<void> send_text(std::string text) override {
    auto [ec, size] =
        co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (ec) throw websocket_error(ec);
  }

  void close() noexcept override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  websocket::stream<Stream> ws;
  beast::flat_buffer buffer;
};

using PlainImpl = StreamImpl<beast::tcp_stream>;

struct TlsImpl final : WebSocket::Impl {
  TlsImpl(asio::any_io_executor executor, asio::ssl::context context)
      : tls(std::move(context)), inner(std::move(executor), tls) {}

  asio::awaitable<std::optional<WebSocketMessage>> read() override { return inner.read(); }
  asio::awaitable<void> send_text(std::string text) override {
    return inner.send_text(std::move(text));
  }
  void close() noexcept override { inner.close(); }

  asio::ssl::context tls;  // outlives the stream that uses it
  StreamImpl<beast::ssl_stream<beast::tcp_stream>> inner;
};

asio::ssl::context client_tls() {
  asio::ssl::context context(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  // The system store; OpenSSL takes SSL_CERT_FILE and SSL_CERT_DIR instead
  // when they are set.
  context.set_default_verify_paths();
  context.set_verify_mode(asio::ssl::verify_peer);
  return context;
}

// Checks the certificate's name against `host` and names the host for SNI.
void expect_host(SSL* ssl, const std::string& host) {
  boost::system::error_code not_an_address;
  asio::ip::make_address(host, not_an_address);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!not_an_address) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    return;
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
      SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    throw Error::websocket(fmt::format("cannot check the certificate of {}", host));
  }
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket() noexcept = default;
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

asio::awaitable<WebSocket> WebSocket::connect(Url url, std::chrono::milliseconds timeout) {
  const bool secure = url.scheme() == "wss";
  if ((!secure && url.scheme() != "ws") || url.host().empty()) {
    throw Error::websocket(fmt::format("not a WebSocket URL: {}", url.href()));
  }
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string host(bare_host(url.host()));
  const std::uint16_t port = url.port_or_default().value_or(secure ? 443 : 80);
  std::string target = url.path();
  if (url.query()) target += "?" + *url.query();
  std::string host_field(url.host());
  if (url.port()) host_field += ":" + std::to_string(port);
  const Error late = Error::websocket(fmt::format("no connection within {} s", seconds_text(timeout)));

  // The lookup runs on unseen when the time is up, or when the wait is
  // cancelled.
  std::optional<LookedUp> looked_up = co_await lookup_name_until(host, port, deadline);
  if (!looked_up) throw late;
  if (looked_up->error) throw websocket_error(looked_up->error);
  const ResolvedEndpoints endpoints = std::move(looked_up->endpoints);

  // One deadline for connecting (connect_first's), TLS and the upgrade
  // (the stream's own).
  auto finish = [&](auto& ws) -> asio::awaitable<void> {
    auto& lowest = beast::get_lowest_layer(ws);
    // The first address that takes the connection, each tried beside those
    // before it after a short delay (connect_first).
    const std::optional<boost::system::error_code> connected =
        co_await connect_first(lowest.socket(), endpoints, deadline);
    if (!connected) throw late;
    if (*connected) throw websocket_error(*connected);
    // Small frames (answers, heartbeats) go out at once rather than waiting
    // for the server to acknowledge the one before.
    boost::system::error_code nodelay_ec;
    lowest.socket().set_option(tcp::no_delay(true), nodelay_ec);
    lowest.expires_at(deadline);
    if constexpr (!std::is_same_v<std::decay_t<decltype(ws.next_layer())>, beast::tcp_stream>) {
      expect_host(ws.next_layer().native_handle(), host);
      auto [tls_ec] = co_await ws.next_layer().async_handshake(
          asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      if (tls_ec == beast::error::timeout) throw late;
      if (tls_ec) throw websocket_error(tls_ec);
    }
    auto [upgrade_ec] =
        co_await ws.async_handshake(host_field, target, asio::as_tuple(asio::use_awaitable));
    if (upgrade_ec == beast::error::timeout) throw late;
    if (upgrade_ec) throw websocket_error(upgrade_ec);
    lowest.expires_never();
  };

  if (secure) {
    auto impl = std::make_unique<TlsImpl>(executor, client_tls());
    co_await finish(impl->inner.ws);
    impl->touch();
    co_return WebSocket(std::move(impl));
  }
  auto impl = std::make_unique<PlainImpl>(executor);
  co_await finish(impl->ws);
  impl->touch();
  co_return WebSocket(std::move(impl));
}

asio::awaitable<std::optional<WebSocketMessage>> WebSocket::read() {
  if (!impl_) throw Error::websocket("not connected");
  return impl_->read();
}

asio::awaitable<void> WebSocket::send_text(std::string text) {
  if (!impl_) throw Error::websocket("not connected");
  return impl_->send_text(std::move(text));
}

std::chrono::steady_clock::time_point WebSocket::last_frame() const noexcept {
  return impl_ ? impl_->last_frame.load() : std::chrono::steady_clock::time_point{};
}

bool WebSocket::peer_closed() const noexcept { return impl_ && impl_->peer_closed.load(); }

void WebSocket::close() noexcept {
  if (impl_) impl_->close();
}

}  // namespace morvanta
