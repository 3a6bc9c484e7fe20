// The HTTP client for local targets.
//
// A plain-http target that no proxy applies to is served over kept-alive
// connections of the client's own: one pool per host and port, holding up
// to `forward_pool_size` idle connections, the most recently used first. A
// connection idle for longer than `forward_idle_limit`, one that has
// anything to read while idle (the target closed it), and one whose answer
// did not end cleanly are closed, never reused. A request written to a
// connection is never written again, whatever happens to the connection.
//
// Other targets (https, or a proxy from the environment: http_proxy,
// all_proxy / ALL_PROXY, less no_proxy / NO_PROXY) go through libcurl with a
// fresh connection per request, so that libcurl has no kept-alive
// connection to resend a request on; libcurl applies the proxy settings and
// checks certificates against the system store.
//
// Both ways send one request, decided once by `forward_request`: the URL as
// the program's own parser read and checked it, never the text it was read
// from; the method; the headers; the body. The pool writes its request
// target and headers as they are; libcurl is given its URL text (without
// credentials; path and query taken as they are, dot segments left alone)
// and the same headers, and adds none of its own but what a proxy needs.
// The delivered headers
// that describe a connection rather than the request (Connection and the
// headers it names, Keep-Alive, Proxy-Connection, TE, Trailer, Upgrade,
// Transfer-Encoding, Content-Length) are left out, and the body is framed
// by its own length. One Host header goes first: the request's own (the
// first, when it has several), else the target's host and port. The
// credentials of the target's URL go as "Authorization: Basic",
// percent-decoded, unless the request has an Authorization header of its
// own. No redirect is followed.
//
// Either way the request's time-out counts from its start, the name
// lookups included. The client looks up the target's name, or the proxy's
// when a proxy takes the request, itself and hands libcurl the addresses,
// so libcurl looks up no name here; a lookup that outlasts the time-out is
// left to run on unseen (http/name_lookup.hpp).
//
// The pool lives on the client's executor: a request made from a coroutine
// on that executor runs there at once; one made from elsewhere is moved
// there for its exchange. Copies share one client.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "http/url.hpp"

namespace morvanta::listen {

inline constexpr std::chrono::seconds forward_timeout{18};
// Whole MiB: the failure text names it in MiB.
inline constexpr std::size_t forward_body_limit = 1024 * 1024;
static_assert(forward_body_limit % (1024 * 1024) == 0);
// As many idle connections per target as deliveries may be in flight.
inline constexpr std::size_t forward_pool_size = 64;
// Well below the keep-alive time-out of common servers (5 s and more), so
// that a target rarely closes a connection just as a request is written.
inline constexpr std::chrono::seconds forward_idle_limit{2};

struct ForwardClientState;

// Where proxies come from: the environment as libcurl reads it.
struct ProxyEnvironment {
  std::string http_proxy;  // http_proxy, else all_proxy, else ALL_PROXY
  std::string no_proxy;    // no_proxy, else NO_PROXY
  // https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY
  std::string https_proxy = {};

  static ProxyEnvironment from_process();
};

// True when the no_proxy list surely exempts `host` from the proxy: "*", or
// an entry equal to the host or to one of its parent domains (a leading "."
// on the entry is ignored), letters compared without case. Other entries
// (address ranges and the like) are left to libcurl.
bool no_proxy_covers(std::string_view list, std::string_view host);

struct ForwardSettings {
  // For each request as a whole, from connecting until the body is read.
  std::chrono::milliseconds timeout = forward_timeout;
  std::size_t max_body = forward_body_limit;
  // An idle connection older than this is closed, not reused.
  std::chrono::milliseconds idle_limit = forward_idle_limit;
  ProxyEnvironment proxies = ProxyEnvironment::from_process();
};

// One request to a local target, as either way sends it.
struct ForwardRequest {
  Url url;             // where it goes: scheme, host and port
  std::string target;  // the request target: the path, then "?" and the query when there is one
  // The method, the headers sent (all of them, Host and Content-Length
  // included), the body (none for a request that sends no Content-Length),
  // and as `url` the URL text that libcurl is given: the scheme, the host,
  // the port when it is not the scheme's default, and `target`.
  HttpRequest http;
};

// The request that sends `method`, the delivered `headers` and `body` to
// `url` (see above). A body goes when there is one, or when the method is
// POST, PUT or PATCH ("Content-Length: 0"). Throws the HTTP client's error
// for a method, header name or header value that cannot go on the wire.
ForwardRequest forward_request(const Url& url, std::string method, std::vector<HttpHeader> headers,
                               std::string body);

class ForwardClient {
 public:
  // Throws when libcurl cannot be set up.
  ForwardClient(boost::asio::any_io_executor executor, ForwardSettings settings);

  std::chrono::milliseconds timeout() const noexcept;

  // Sends the request and reads the whole answer within the time-out. A failure is thrown as an Error of
  // kind http_client (the time-out as HttpFailure::timeout), with the
  // system's error beneath it where there is one; an answer body over the
  // limit comes back with `body_too_large` set. Cancellation throws an
  // Error::io with operation_canceled; the connection is then closed.
  boost::asio::awaitable<HttpResponse> send(ForwardRequest request) const;

  // Connections the pool has opened so far.
  std::size_t connections_opened() const noexcept;

 private:
  std::shared_ptr<ForwardClientState> state_;
};

}  // namespace morvanta::listen
