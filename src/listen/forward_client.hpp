// The HTTP client for local targets. It promises:
// - a request written once at most, whatever becomes of its connection;
// - the same request whichever way it goes: over kept-alive connections of
//   its own for a plain-http target that no proxy applies to, else through
//   libcurl (https, or a proxy from the environment) on a fresh connection;
// - the whole exchange within the time-out, name lookups included, and no
//   blocking call on the caller's thread;
// - what a name resolved to kept a few seconds for both ways (KeptNames),
//   and its addresses raced as libcurl races them (connect_first);
// - no redirect followed, and no body read after the head of an answer to
//   HEAD or of a 101 (Switching Protocols);
// - an answer whose status code is outside 100 to 599, or that does not say
//   plainly where its body ends (see framing_fault), is no answer; its
//   lines may end in a bare LF; and a header that the report of an answer
//   leaves out costs that header alone (see is_reported_header in
//   answer_head.hpp);
// - the answer to that request alone: one that comes before the whole
//   request has gone is the answer; from 300 on, or when it says the
//   connection will close (`Connection: close`, HTTP/1.0 without
//   keep-alive), the rest is not sent, and otherwise the rest still goes
//   and the exchange ends once both are whole, as libcurl has it; a
//   kept-alive connection is used again only after a whole answer, to a
//   request sent whole before it came, that has a body by its status and
//   its request (after a 204, a 304 or an answer to HEAD, a target may
//   still write one);
// - an answer in hand is the answer: once its head and its whole body (to
//   the end its length or its last chunk gives) are in, it is the outcome,
//   on every way, whatever becomes of the rest of the request (a write
//   that fails, a connection closed under it, the time-out) and whichever
//   the client notices first; an answer cut short, or one whose end only
//   the connection's close would give, is a failure when the connection
//   breaks;
// - a write that never outlives its connection, whichever way its exchange
//   ends.
// The pool lives on the client's executor; a request made from elsewhere
// is moved there for its exchange. Copies share one client. The reasons are
// in README.md, "Forwarding to local targets".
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
// `url`. Left out are the headers that describe a connection rather than
// the request (Connection and those it names, Keep-Alive,
// Proxy-Connection, TE, Trailer, Upgrade, Transfer-Encoding,
// Content-Length), Expect and Proxy-Authorization (the sender's credentials
// for a proxy of its own, for neither the user's proxy nor the target). One
// Host header goes first: the request's own (the first of them), else the
// target's host and port. The credentials of `url` go as "Authorization:
// Basic", percent-decoded, unless the request has an Authorization header
// of its own. A body goes, framed by its length, when there is one, or when
// the method is POST, PUT or PATCH ("Content-Length: 0"). Throws the HTTP
// client's error for a method, header name or header value that cannot go
// on the wire.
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
  // Error::io with operation_canceled; the connection is then closed. A
  // request is cancelled only when its wait was: a failure that merely shows
  // operation_aborted (a socket that could not be opened) is a failure.
  boost::asio::awaitable<HttpResponse> send(ForwardRequest request) const;

  // Connections the pool has opened so far.
  std::size_t connections_opened() const noexcept;

 private:
  std::shared_ptr<ForwardClientState> state_;
};

}  // namespace morvanta::listen
