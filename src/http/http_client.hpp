// An HTTP client on libcurl's multi interface, driven by Boost.Asio.
//
// One HttpClient owns one libcurl multi handle (and so one connection pool)
// that runs on a strand of the given executor: every request is an easy
// handle added to it, the sockets are watched by Asio and libcurl's timer is
// an Asio timer, so any number of requests run at once without a thread
// each. Copies of a client share it.
//
// Every request goes as it was built, or not at all: libcurl running out of
// memory, in setting a request up or in running it, is the program's
// running out of memory (std::bad_alloc), and a request whose set-up failed
// is not sent. Other failures are morvanta::Error values of kind
// http_client, classified as HttpFailure::connect (name resolution, TCP
// connection, proxy or TLS set-up), ::timeout (the client's whole-request
// time-out), ::not_http (an answer whose status line libcurl refuses, or
// that does not say clearly where its body ends) or ::other; an
// operating-system error beneath them follows as an Error::io cause.
//
// Proxies come from the environment as libcurl reads them (http_proxy,
// https_proxy, all_proxy, no_proxy; upper-case HTTP_PROXY is ignored on
// purpose), read when the settings are made (HttpSettings::proxies).
// Certificates are checked against the system store, or against
// SSL_CERT_FILE / SSL_CERT_DIR when set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/curl_proxy.hpp"
#include "platform/error.hpp"

namespace morvanta {

using HttpHeader = std::pair<std::string, std::string>;

struct HttpClientState;

enum class RedirectPolicy : std::uint8_t {
  follow,  // follow up to 10 redirects; credentials never go to another host
  none,    // a 3xx answer is the answer
};

struct HttpSettings {
  std::string user_agent;  // empty: no User-Agent header of the client's own
  // For each request as a whole, from connecting until the body is read.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  RedirectPolicy redirects = RedirectPolicy::follow;
  // Largest answer body kept; a longer one ends the transfer (see
  // HttpResponse::body_too_large).
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  // Keep connections open for later requests. Off, every request has a
  // connection of its own, so libcurl can never send a request a second
  // time after a kept-alive connection broke under it.
  bool reuse_connections = true;
  // libcurl's own "Accept: */*" on a request that has no Accept header.
  bool default_accept = true;
  // The URL's path goes as it is given, its dot segments ("/./", "/../")
  // left alone: for URLs whose path is already what must be sent.
  bool path_as_is = false;
  // The proxies a request goes through (none where a setting is empty),
  // by the scheme of its URL; a redirect to the other scheme is followed
  // only when that scheme has the same proxy.
  ProxyEnvironment proxies = ProxyEnvironment::from_process();
  // Offer and speak HTTP/1.1 alone, never HTTP/2 (which libcurl would
  // otherwise offer a TLS server by ALPN).
  bool http_1_1_only = false;
};

struct HttpRequest {
  std::string method = "GET";  // any HTTP token, used as it is
  std::string url;             // http or https only
  // Sent in this order, repeats kept. Names must be HTTP tokens and values
  // free of control characters other than tab.
  std::vector<HttpHeader> headers;
  // Whatever the method; the answer to HEAD is read to its head only, with
  // a body or without, and so is a 101 (Switching Protocols): no request
  // here asks to switch, so nothing after its head is an answer's body.
  std::optional<std::string> body;
  // Sent as "Authorization: Bearer ..." and only to the request's own host:
  // a redirect to another host, port or scheme drops it. Visible ASCII only.
  std::optional<std::string> bearer_token;
  // Names already looked up, as "host:port:address[,address...]" (an IPv6
  // address in brackets): libcurl connects to these addresses and looks
  // none of these names up itself. The name still goes in the Host header,
  // the TLS server name and the certificate check.
  std::vector<std::string> resolved = {};
  // This request's time-out, in place of the client's.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
};

// Throws the HTTP client's error for what cannot go on the wire as it is: a
// method or header name that is no HTTP token, or a header value with a
// control character other than tab.
void check_request_head(const HttpRequest& request);

struct HttpResponse {
  std::uint16_t status = 0;
  // In the order received; names in lower case, repeats kept.
  std::vector<HttpHeader> headers;
  std::string body;
  // Set when the head arrived but the body could not be read whole (the
  // connection broke, the time-out elapsed, or the body is too large); `body`
  // then holds what arrived.
  std::optional<Error> body_error;
  bool body_too_large = false;

  // The whole body, or the body error thrown.
  const std::string& read_body() const;
};

class HttpClient {
 public:
  using Signature = void(std::exception_ptr, HttpResponse);

  // The client runs its transfers on a strand of `executor`. The first
  // client made in the process loads libcurl. Throws Error when libcurl
  // cannot be loaded or set up, std::bad_alloc when it has no memory.
  HttpClient(boost::asio::any_io_executor executor, HttpSettings settings);

  const HttpSettings& settings() const noexcept;

  // Sends the request and reads the whole answer. An error that leaves no
  // answer (no connection, time-out before the head, a refused request) is
  // thrown as a morvanta::Error. One once the whole answer is in (its
  // head, and its body to the end its length or its last chunk gives: an
  // answer that ends at the connection's close is never known whole) is no
  // failure: the answer stands, whatever became of the rest of the request
  // (a server, or a proxy, may close the connection under a body it no
  // longer reads). Cancellation (through the handler's
  // cancellation slot, e.g. awaitable operators) abandons the transfer and
  // throws an Error::io with operation_canceled.
  template <typename CompletionToken>
  auto async_send(HttpRequest request, CompletionToken&& token) const {
    return boost::asio::async_initiate<CompletionToken, Signature>(
        [](auto handler, std::shared_ptr<HttpClientState> state, HttpRequest request) {
          start(std::move(state), std::move(request),
                boost::asio::any_completion_handler<Signature>(std::move(handler)));
        },
        token, state_, std::move(request));
  }

  boost::asio::awaitable<HttpResponse> send(HttpRequest request) const;

 private:
  static void start(std::shared_ptr<HttpClientState> state, HttpRequest request,
                    boost::asio::any_completion_handler<Signature> handler);

  std::shared_ptr<HttpClientState> state_;
};

}  // namespace morvanta
