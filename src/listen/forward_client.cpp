#include "listen/forward_client.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/answer_framing.hpp"
#include "http/connect_first.hpp"
#include "http/curl_proxy.hpp"
#include "http/name_lookup.hpp"
#include "http/percent_encoding.hpp"
#include "listen/answer_head.hpp"
#include "platform/ascii.hpp"
#include "platform/base64.hpp"
#include "platform/cancellation.hpp"
#include "platform/environment.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// As much of an answer's head as libcurl takes.
constexpr std::uint32_t kHeadLimit = 100 * 1024;
constexpr std::size_t kWriteChunk = 4 * 1024 * 1024;

struct Connection;

// An exchange in progress, by when it must be done.
struct InFlight {
  Clock::time_point deadline;
  Connection* connection;
};
using InFlightList = std::list<InFlight>;

struct Connection {
  explicit Connection(const asio::any_io_executor& executor) : socket(executor) {}

  tcp::socket socket;
  beast::flat_buffer buffer;
  Clock::time_point idle_since;
  // While an exchange runs on it: its place among those in flight.
  std::optional<InFlightList::iterator> in_flight;
  // Closed because its exchange ran out of time.
  bool timed_out = false;
};

using Idle = std::deque<std::shared_ptr<Connection>>;  // oldest first

// Nothing waits to be read on an idle connection: anything there (the
// target's end of the connection, or bytes nobody asked for) rules it out.
bool is_quiet(Connection& connection) {
  if (!connection.socket.is_open()) return false;
  pollfd fd{connection.socket.native_handle(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 0;
}

Error cancelled() {
  return Error::io(std::make_error_code(std::errc::operation_canceled), "the request was cancelled");
}

Error timed_out() { return Error::http_client(HttpFailure::timeout, "the request timed out"); }

// A status code of HTTP: three digits, from 100 to 599 (RFC 9110, section
// 15). An answer with another is not HTTP, whichever way it came.
constexpr bool is_http_status(unsigned code) noexcept { return code >= 100 && code <= 599; }

// An answer that is not HTTP, `how` saying what is wrong with it.
Error not_valid_http(std::string_view how) {
  return Error::not_http(std::string(how), "the target's answer");
}

// The same, by what its parser says of it.
Error not_valid_http(const boost::system::error_code& ec) { return not_valid_http(ec.message()); }

// A failure of the exchange on `connection`, by its error code.
Error exchange_error(const Connection& connection, const boost::system::error_code& ec,
                     const char* doing) {
  if (connection.timed_out) return timed_out();
  if (ec == http::error::end_of_stream) {
    return Error::http_client(HttpFailure::other, "the target closed the connection without answering");
  }
  if (ec == http::error::partial_message) {
    return Error::http_client(HttpFailure::other,
                              "the target closed the connection before its answer was complete");
  }
  if (ec.category() == make_error_code(http::error::bad_version).category()) return not_valid_http(ec);
  return Error::http_client(HttpFailure::other, doing).caused_by(Error::io(ec, ec.message()));
}

// Whether a read of the answer stopped at the body's size limit; throws the
// exchange's error for any other failure.
bool at_body_limit(const Connection& connection, const boost::system::error_code& read) {
  if (read == http::error::body_limit) return true;
  if (read) throw exchange_error(connection, read, "could not read the answer");
  return false;
}

// The answer to a request whose answer's body is past the size limit.
HttpResponse body_too_large() {
  HttpResponse response;
  response.body_too_large = true;
  return response;
}

// The request's head, from the request line to the empty line. An empty
// value is written as libcurl writes it, without a blank after the colon.
std::string request_head(const ForwardRequest& request) {
  std::string out;
  out.reserve(256);
  out.append(request.http.method).append(" ").append(request.target).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : request.http.headers) {
    out.append(name).append(value.empty() ? ":" : ": ").append(value).append("\r\n");
  }
  out.append("\r\n");
  return out;
}

// Whether a delivered header is left out: it describes the connection the
// request travels on, or its framing there, rather than the request, or it
// is an Expect (the whole body goes at once, so nothing waits for a
// go-ahead), or a Proxy-Authorization (the sender's credentials for a hop of
// its own). `named` holds the names the request's Connection headers list.
bool is_left_out_header(std::string_view name, const std::vector<std::string>& named) {
  static constexpr std::array<std::string_view, 10> always{
      "connection", "content-length", "expect",  "keep-alive", "proxy-authorization",
      "proxy-connection", "te",       "trailer", "transfer-encoding", "upgrade"};
  const auto same = [name](std::string_view other) { return equals_ignoring_ascii_case(name, other); };
  return std::any_of(always.begin(), always.end(), same) || std::any_of(named.begin(), named.end(), same);
}

// Puts the answer's head at the start of `buffer`, `size` bytes up to and
// with its empty line, as its parser is to take it (see `parser_head`).
void rewrite_head(beast::flat_buffer& buffer, std::size_t size) {
  const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  std::string head = parser_head(bytes.substr(0, size));
  if (head.empty()) return;
  head.append(bytes.substr(size));  // what came after the head
  buffer.consume(buffer.size());
  buffer.commit(asio::buffer_copy(buffer.prepare(head.size()), asio::buffer(head)));
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const HttpHeader& h) { return equals_ignoring_ascii_case(h.first, name); });
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process() {
  ProxyEnvironment env_proxies;
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    env_proxies.http_proxy = environment_value(name);
    if (!env_proxies.http_proxy.empty()) break;
  }
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env_proxies.https_proxy = environment_value(name);
    if (!env_proxies.https_proxy.empty()) break;
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    env_proxies.no_proxy = environment_value(name);
    if (!env_proxies.no_proxy.empty()) break;
  }
  return env_proxies;
}

bool no_proxy_covers(std::string_view list, std::string_view host) {
  host = bare_host(host);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Whether `entry` covers the host: gives false, which ends the search.
  const auto misses = [host](std::string_view entry) {
    if (entry == "*") return false;
    entry = bare_host(entry);
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty() || entry.size() > host.size()) return true;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (!equals_ignoring_ascii_case(tail, entry)) return true;
    return tail.size() != host.size() && host[host.size() - entry.size() - 1] != '.';
  };
  return !for_each_list_item(list, misses);
}

ForwardRequest forward_request(const Url& url, std::string method, std::vector<HttpHeader> headers,
                               std::string body) {
  HttpRequest http{.method = std::move(method), .url = {}, .headers = {}, .body = std::nullopt,
                   .bearer_token = std::nullopt};
  http.headers = std::move(headers);
  check_request_head(http);  // the delivered headers, before any is left out
  std::vector<HttpHeader> delivered = std::move(http.headers);

  std::vector<std::string> named;
  for (const auto& [name, value] : delivered) {
    if (!equals_ignoring_ascii_case(name, "connection")) continue;
    for_each_list_item(value, [&named](std::string_view token) {
      if (!token.empty()) named.emplace_back(token);
      return true;
    });
  }
  // One Host header, first: the request's own (the first of them), else
  // the target's host and port.
  std::string origin(url.host());
  if (url.port()) origin.append(":").append(std::to_string(*url.port()));
  std::optional<std::string> host;
  std::vector<HttpHeader> kept;
  kept.reserve(delivered.size());
  for (auto& header : delivered) {
    if (is_left_out_header(header.first, named)) continue;
    if (equals_ignoring_ascii_case(header.first, "host")) {
      if (!host) host = std::move(header.second);
      continue;
    }
    kept.push_back(std::move(header));
  }
  std::vector<HttpHeader>& sent = http.headers;
  sent.reserve(kept.size() + 3);
  sent.emplace_back("Host", host ? std::move(*host) : origin);
  // A user name or password in the target's URL goes as Basic credentials,
  // decoded, unless the request brings its own.
  if (!has_header(kept, "authorization") && (!url.username().empty() || !url.password().empty())) {
    const std::string credentials = percent_decode(url.username()) + ":" + percent_decode(url.password());
    sent.emplace_back("Authorization", "Basic " + base64_encode(credentials));
  }
  std::move(kept.begin(), kept.end(), std::back_inserter(sent));
  // A GET or DELETE without a body gets no "Content-Length: 0".
  const std::string& verb = http.method;
  if (!body.empty() || verb == "POST" || verb == "PUT" || verb == "PATCH") {
    sent.emplace_back("Content-Length", std::to_string(body.size()));
    http.body = std::move(body);
  }

  std::string target = url.path();
  if (url.query()) target.append("?").append(*url.query());
  http.url = url.scheme() + "://" + origin + target;
  return ForwardRequest{.url = url, .target = std::move(target), .http = std::move(http)};
}

struct ForwardClientState : std::enable_shared_from_this<ForwardClientState> {
  ForwardClientState(asio::any_io_executor executor_in, ForwardSettings s)
      : executor(std::move(executor_in)),
        settings(std::move(s)),
        curl(executor, HttpSettings{.user_agent = {},
                                    .timeout = settings.timeout,
                                    .redirects = RedirectPolicy::none,
                                    .max_body = settings.max_body,
                                    .reuse_connections = false,
                                    .default_accept = false,
                                    .path_as_is = true}),
        deadline_timer(executor) {}

  bool pooled(const Url& url) const {
    return url.scheme() == "http" &&
           (settings.proxies.http_proxy.empty() || no_proxy_covers(settings.proxies.no_proxy, url.host()));
  }

  // The most recently used idle connection that is still good, if any.
  std::shared_ptr<Connection> take(const std::string& key) {
    auto found = pools.find(key);
    if (found == pools.end()) return nullptr;
    Idle& idle = found->second;
    drop_stale(idle);
    while (!idle.empty()) {
      std::shared_ptr<Connection> connection = std::move(idle.back());
      idle.pop_back();
      if (is_quiet(*connection)) return connection;
    }
    return nullptr;
  }

  void give_back(const std::string& key, std::shared_ptr<Connection> connection) {
    Idle& idle = pools[key];
    drop_stale(idle);
    if (idle.size() >= forward_pool_size) idle.pop_front();
    connection->idle_since = Clock::now();
    idle.push_back(std::move(connection));
  }

  void drop_stale(Idle& idle) const {
    const auto oldest = Clock::now() - settings.idle_limit;
    while (!idle.empty() && idle.front()->idle_since < oldest) idle.pop_front();
  }

  // Time-outs. Every exchange has the same time-out, so those in flight,
  // kept in the order they started, are also in the order of their
  // deadlines: one timer, set for the first deadline, serves them all, and
  // an exchange costs no timer of its own. Once a deadline has passed, the
  // exchange's connection is closed, which ends what it waits for.
  void watch(Connection& connection, Clock::time_point deadline) {
    connection.in_flight = in_flight.insert(in_flight.end(), InFlight{deadline, &connection});
    if (!deadline_timer_set) set_deadline_timer();
  }

  void unwatch(Connection& connection) {
    if (!connection.in_flight) return;
    in_flight.erase(*connection.in_flight);
    connection.in_flight.reset();
  }

  void set_deadline_timer() {
    if (in_flight.empty()) return;
    deadline_timer_set = true;
    deadline_timer.expires_at(in_flight.front().deadline);
    deadline_timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto state = weak.lock()) state->on_deadline();
    });
  }

  void on_deadline() {
    deadline_timer_set = false;
    const auto now = Clock::now();
    while (!in_flight.empty() && in_flight.front().deadline <= now) {
      Connection& connection = *in_flight.front().connection;
      in_flight.pop_front();
      connection.in_flight.reset();
      connection.timed_out = true;
      boost::system::error_code ignored;
      connection.socket.close(ignored);
    }
    set_deadline_timer();
  }

  // Where the pool and its connections live.
  asio::any_io_executor executor;
  ForwardSettings settings;
  HttpClient curl;
  // What the targets' and proxies' names resolved to, for both ways.
  KeptNames names;
  std::unordered_map<std::string, Idle> pools;  // by "host:port"
  std::size_t opened = 0;
  InFlightList in_flight;  // oldest first
  asio::steady_timer deadline_timer;
  bool deadline_timer_set = false;
};

namespace {

// Keeps an exchange among those in flight for as long as it runs.
class Watched {
 public:
  Watched(ForwardClientState& state, Connection& connection, Clock::time_point deadline)
      : state_(state), connection_(connection) {
    state_.watch(connection_, deadline);
  }
  ~Watched() { state_.unwatch(connection_); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

 private:
  ForwardClientState& state_;
  Connection& connection_;
};

}  // namespace

namespace {

// Looks `host` up for `port` through what the client keeps, giving up at
// `deadline`: the addresses, or the exchange's error.
asio::awaitable<LookedUp> look_up(KeptNames& names, const std::string& host, std::uint16_t port,
                                  Clock::time_point deadline, const char* what) {
  std::optional<LookedUp> looked_up = co_await names.look_up_until(host, port, deadline);
  if (!looked_up) throw timed_out();
  if (is_cancelled(co_await asio::this_coro::cancellation_state)) throw cancelled();
  if (looked_up->error) {
    throw Error::http_client(HttpFailure::connect,
                             std::string("could not resolve the ") + what + " `" + host + "`")
        .caused_by(Error::io(looked_up->error, looked_up->error.message()));
  }
  co_return std::move(*looked_up);
}

// Connects within the exchange's time-out to the first of the target's
// addresses that takes the connection (connect_first). The name's lookup
// is bounded by the same deadline, and left to run on unseen when the time
// is up. When every address that was kept from an earlier lookup fails,
// the name is looked up again, and its new addresses, if they differ, are
// tried in turn.
asio::awaitable<void> connect(ForwardClientState& state, Connection& connection, const Url& url,
                              Clock::time_point deadline) {
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  const std::string host(bare_host(url.host()));
  const std::uint16_t port = url.port_or_default().value_or(80);
  LookedUp looked_up = co_await look_up(state.names, host, port, deadline, "host");
  for (;;) {
    const std::optional<boost::system::error_code> connected =
        co_await connect_first(connection.socket, looked_up.endpoints, deadline);
    if (!connected || connection.timed_out) throw timed_out();
    if (is_cancelled(cancellation)) throw cancelled();
    if (!*connected) break;
    if (looked_up.kept) {
      state.names.forget(host);
      LookedUp again = co_await look_up(state.names, host, port, deadline, "host");
      if (again.endpoints != looked_up.endpoints) {
        looked_up = std::move(again);
        continue;
      }
    }
    throw Error::http_client(HttpFailure::connect, "could not connect to the target")
        .caused_by(Error::io(*connected, connected->message()));
  }
  boost::system::error_code ignored;
  connection.socket.set_option(tcp::no_delay(true), ignored);
  ++state.opened;
}

// The request on its way out while its answer is read. The write holds
// its connection and what it sends until its last step has run, so that
// it never outlives them, whichever way its exchange ends: an exchange that
// no longer waits for it closes the connection, which ends the write.
class RequestWrite : public std::enable_shared_from_this<RequestWrite> {
 public:
  RequestWrite(std::shared_ptr<Connection> connection, std::string head, std::optional<std::string> body)
      : connection_(std::move(connection)),
        head_(std::move(head)),
        body_(std::move(body)),
        ended_(connection_->socket.get_executor(), Clock::time_point::max()) {}

  // Starts the write, beside the read of the answer and on the same executor.
  void start() {
    std::array<asio::const_buffer, 2> message{asio::buffer(head_),
                                              body_ ? asio::buffer(*body_) : asio::const_buffer()};
    // In writes as large as the socket takes, not Asio's default 64 KiB.
    asio::async_write(
        connection_->socket, message,
        [](const boost::system::error_code& ec, std::size_t) -> std::size_t { return ec ? 0 : kWriteChunk; },
        asio::bind_cancellation_slot(stop_.slot(), [self = shared_from_this()](
                                                       const boost::system::error_code& ec, std::size_t) {
          self->done_ = true;
          self->error_ = ec;
          self->connection_.reset();
          self->ended_.cancel();
        }));
  }

  // Stops the write where it is: the rest is not sent.
  void stop() { stop_.emit(asio::cancellation_type::terminal); }

  bool done() const noexcept { return done_; }
  const boost::system::error_code& error() const noexcept { return error_; }

  // Until the write has ended.
  asio::awaitable<void> wait() {
    if (!done_) co_await ended_.async_wait(use_tuple);
  }

 private:
  std::shared_ptr<Connection> connection_;  // until the write has ended
  std::string head_;
  std::optional<std::string> body_;
  bool done_ = false;
  boost::system::error_code error_;
  asio::cancellation_signal stop_;
  asio::steady_timer ended_;  // cancelled when the write ends
};

// Closes a connection when its exchange ends, unless the exchange gave it
// back to the pool: that ends a write still under way.
class ClosedAtTheEnd {
 public:
  explicit ClosedAtTheEnd(Connection& connection) : connection_(&connection) {}
  ~ClosedAtTheEnd() {
    if (connection_ == nullptr) return;
    boost::system::error_code ignored;
    connection_->socket.close(ignored);
  }
  ClosedAtTheEnd(const ClosedAtTheEnd&) = delete;
  ClosedAtTheEnd& operator=(const ClosedAtTheEnd&) = delete;
  void release() noexcept { connection_ = nullptr; }

 private:
  Connection* connection_;
};

// Reads the head of an answer into `parser`, as http::async_read_header
// does, once the fields the report leaves out are taken out of it. How its
// body ends is judged first, on its fields as the target sent them.
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_answer_head(
    tcp::socket& socket, beast::flat_buffer& buffer, http::response_parser<http::string_body>& parser) {
  for (;;) {
    const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (const auto size = head_size(bytes); size != std::string_view::npos) {
      if (auto fault = framing_fault(framing_fields(bytes.substr(0, size)))) throw not_valid_http(*fault);
      rewrite_head(buffer, size);
      break;
    }
    if (bytes.size() >= kHeadLimit || !may_be_head(bytes)) break;  // the parser's to refuse
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(kHeadLimit - bytes.size()), use_tuple);
    buffer.commit(n);
    if (ec == asio::error::eof) {
      ec = buffer.size() == 0 ? http::error::end_of_stream : http::error::partial_message;
    }
    if (ec) co_return std::tuple(ec, std::size_t{0});
  }
  co_return co_await http::async_read_header(socket, buffer, parser, use_tuple);
}

// One request and its answer over a connection of the pool. The answer is
// read while the request is written. A final answer that comes before the
// whole request has gone is the answer: below 300 the rest of the request
// still goes, and the exchange ends once both are whole, as libcurl has it;
// from 300 on the rest is not sent. The connection goes back to the pool
// only after a whole answer, to a request sent whole before it came, that
// leaves it clean and after which nothing can still come: not after an
// answer that has no body by its status or by its request (a target may
// still write one, which would be taken for the next answer). Any other
// way out closes the connection, which ends a write still under way.
asio::awaitable<HttpResponse> exchange(std::shared_ptr<ForwardClientState> state, ForwardRequest request) {
  const auto deadline = Clock::now() + state->settings.timeout;
  const Url& url = request.url;
  check_request_head(request.http);  // before anything is sent
  std::string head = request_head(request);
  std::string key(url.host());
  key.append(":").append(std::to_string(url.port_or_default().value_or(80)));

  std::shared_ptr<Connection> connection = state->take(key);
  const bool fresh = !connection;
  if (fresh) connection = std::make_shared<Connection>(state->executor);
  ClosedAtTheEnd closed(*connection);
  Watched watched(*state, *connection, deadline);
  if (fresh) co_await connect(*state, *connection, url, deadline);
  tcp::socket& socket = connection->socket;

  const auto out = std::make_shared<RequestWrite>(connection, std::move(head), std::move(request.http.body));
  out->start();
  const bool head_request = request.http.method == "HEAD";
  HttpResponse response;
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeadLimit);
    parser->body_limit(state->settings.max_body);
    if (head_request) parser->skip(true);  // the answer to HEAD has no body, whatever it says
    auto [read_head, n] = co_await read_answer_head(socket, connection->buffer, *parser);
    (void)n;
    if (at_body_limit(*connection, read_head)) co_return body_too_large();
    const unsigned status = parser->get().result_int();
    if (!is_http_status(status)) throw not_valid_http(http::error::bad_status);
    // An interim answer: the final one follows on the same connection.
    if (status < 200 && status != 101) continue;
    break;
  }
  // A final answer before the request has gone whole.
  const bool early = !out->done();
  const bool refused = parser->get().result_int() >= 300;
  if (early && refused) out->stop();
  if (!parser->is_done()) {
    auto [read_body, n] = co_await http::async_read(socket, connection->buffer, *parser, use_tuple);
    (void)n;
    if (at_body_limit(*connection, read_body)) co_return body_too_large();
  }
  if (early && !refused) {
    co_await out->wait();
    if (!out->done()) throw cancelled();  // only a cancellation ends the wait before the write
    if (out->error()) throw exchange_error(*connection, out->error(), "could not send the request");
  }

  auto& message_in = parser->get();
  response.status = static_cast<std::uint16_t>(message_in.result_int());
  for (const auto& field : message_in) {
    if (!is_reported_header(field.name_string(), field.value())) continue;
    response.headers.emplace_back(ascii_lower(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message_in.body());
  const bool bodiless = head_request || response.status == 101 || response.status == 204 ||
                        response.status == 304;
  const bool reusable = !early && !out->error() && !bodiless && parser->keep_alive() &&
                        connection->buffer.size() == 0;
  if (reusable) {
    closed.release();
    state->unwatch(*connection);
    state->give_back(key, std::move(connection));
  }
  co_return response;
}

// The names libcurl would look up for a request to `url`: the proxy's when
// one takes the request, and the target's when none does, or when the
// proxy is handed the target's address rather than its name (SOCKS 4 and
// 5). libcurl decides on no_proxy by the name alone, as no_proxy_covers
// does, so the two agree.
struct CurlName {
  std::string host;
  std::uint16_t port;
  const char* what;
};

std::vector<CurlName> curl_names(const ProxyEnvironment& proxies, const Url& url) {
  const bool https = url.scheme() == "https";
  const std::string& proxy = https ? proxies.https_proxy : proxies.http_proxy;
  std::vector<CurlName> names;
  bool target = true;
  if (!proxy.empty() && !no_proxy_covers(proxies.no_proxy, url.host())) {
    std::optional<ProxyAddress> address = proxy_address(proxy);
    // A setting libcurl cannot read fails the request there.
    if (address) names.push_back({std::move(address->host), address->port, "proxy"});
    target = address && address->target_looked_up_here;
  }
  if (target) {
    names.push_back({std::string(bare_host(url.host())),
                     url.port_or_default().value_or(https ? 443 : 80), "host"});
  }
  return names;
}

// "host:port:address,..." for libcurl.
std::string resolve_entry(const CurlName& name, const ResolvedEndpoints& endpoints) {
  std::string entry = name.host + ":" + std::to_string(name.port) + ":";
  bool first = true;
  for (const auto& endpoint : endpoints) {
    if (!first) entry += ",";
    first = false;
    const auto address = endpoint.address();
    entry += address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  }
  return entry;
}

// A request through libcurl, whose names are looked up here first, within
// the request's time-out, which libcurl is given what is left of.
asio::awaitable<HttpResponse> curl_send(std::shared_ptr<ForwardClientState> state, Url url,
                                        HttpRequest request) {
  const auto deadline = Clock::now() + state->settings.timeout;
  // The names whose addresses were kept from an earlier lookup: forgotten
  // when libcurl connects to none of them.
  std::vector<std::string> kept;
  for (CurlName& name : curl_names(state->settings.proxies, url)) {
    boost::system::error_code literal;
    (void)asio::ip::make_address(name.host, literal);
    if (!literal) continue;
    const LookedUp looked_up = co_await look_up(state->names, name.host, name.port, deadline, name.what);
    request.resolved.push_back(resolve_entry(name, looked_up.endpoints));
    if (looked_up.kept) kept.push_back(name.host);
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) throw timed_out();
  request.timeout = left;
  HttpResponse response;
  try {
    response = co_await state->curl.send(std::move(request));
  } catch (const Error& e) {
    const ErrorLink& failure = e.underlying();
    if (failure.kind == ErrorKind::http_client && failure.http == HttpFailure::connect) {
      for (const std::string& host : kept) state->names.forget(host);
    }
    // An answer libcurl's way finds is not HTTP, said as the pool says it.
    if (failure.kind == ErrorKind::http_client && failure.http == HttpFailure::not_http) {
      throw not_valid_http(failure.detail);
    }
    throw;
  }
  if (!is_http_status(response.status)) throw not_valid_http(http::error::bad_status);
  if (response.body_error && !response.body_too_large) throw *response.body_error;
  co_return response;
}

// The request's own failure, or the cancellation when the wait for it was
// cancelled: that is read from the wait's cancellation state, never from the
// error a failure shows (a socket that could not be opened may show as
// operation_aborted too).
asio::awaitable<HttpResponse> unless_cancelled(asio::awaitable<HttpResponse> request) {
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  try {
    co_return co_await std::move(request);
  } catch (const Error&) {
    if (is_cancelled(cancellation)) throw cancelled();
    throw;
  } catch (const boost::system::system_error&) {
    // What Asio throws at a coroutine's next wait once it is cancelled.
    if (is_cancelled(cancellation)) throw cancelled();
    throw;
  }
}

}  // namespace

ForwardClient::ForwardClient(asio::any_io_executor executor, ForwardSettings settings)
    : state_(std::make_shared<ForwardClientState>(std::move(executor), std::move(settings))) {}

std::chrono::milliseconds ForwardClient::timeout() const noexcept { return state_->settings.timeout; }

std::size_t ForwardClient::connections_opened() const noexcept { return state_->opened; }

asio::awaitable<HttpResponse> ForwardClient::send(ForwardRequest request) const {
  std::shared_ptr<ForwardClientState> state = state_;
  if (!state->pooled(request.url)) {
    co_return co_await unless_cancelled(
        curl_send(std::move(state), std::move(request.url), std::move(request.http)));
  }
  if (co_await asio::this_coro::executor == state->executor) {
    co_return co_await unless_cancelled(exchange(std::move(state), std::move(request)));
  }
  asio::any_io_executor executor = state->executor;
  co_return co_await unless_cancelled(asio::co_spawn(
      executor, exchange(std::move(state), std::move(request)), asio::use_awaitable));
}

}  // namespace morvanta::listen
