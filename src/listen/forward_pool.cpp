#include "listen/forward_pool.hpp"

#include <poll.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/answer_framing.hpp"
#include "http/connect_first.hpp"
#include "listen/answer_head.hpp"
#include "listen/forward_failures.hpp"
#include "platform/ascii.hpp"
#include "platform/cancellation.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct ForwardPool::Connection {
  explicit Connection(const asio::any_io_executor& executor) : socket(executor) {}

  tcp::socket socket;
  beast::flat_buffer buffer;
  Clock::time_point idle_since;
  // While an exchange runs on it: its place among those in flight.
  std::optional<InFlightList::iterator> in_flight;
  // Closed because its exchange ran out of time.
  bool timed_out = false;
};

namespace {

using Connection = ForwardPool::Connection;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// As much of an answer's head as libcurl takes.
constexpr std::uint32_t kHeadLimit = 100 * 1024;
constexpr std::size_t kWriteChunk = 4 * 1024 * 1024;

// Nothing waits to be read on an idle connection: anything there (the
// target's end of the connection, or bytes nobody asked for) rules it out.
bool is_quiet(Connection& connection) {
  if (!connection.socket.is_open()) return false;
  pollfd fd{connection.socket.native_handle(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 0;
}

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

}  // namespace

// Keeps an exchange among those in flight for as long as it runs.
class ForwardPool::Watched {
 public:
  Watched(ForwardPool& pool, Connection& connection, Clock::time_point deadline)
      : pool_(pool), connection_(connection) {
    pool_.watch(connection_, deadline);
  }
  ~Watched() { pool_.unwatch(connection_); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

 private:
  ForwardPool& pool_;
  Connection& connection_;
};

ForwardPool::ForwardPool(asio::any_io_executor executor, ForwardSettings settings,
                         std::shared_ptr<KeptNames> names)
    : executor_(std::move(executor)),
      settings_(std::move(settings)),
      names_(std::move(names)),
      deadline_timer_(executor_) {}

std::shared_ptr<Connection> ForwardPool::take(const std::string& key) {
  auto found = pools_.find(key);
  if (found == pools_.end()) return nullptr;
  Idle& idle = found->second;
  drop_stale(idle);
  while (!idle.empty()) {
    std::shared_ptr<Connection> connection = std::move(idle.back());
    idle.pop_back();
    if (is_quiet(*connection)) return connection;
  }
  return nullptr;
}

void ForwardPool::give_back(const std::string& key, std::shared_ptr<Connection> connection) {
  Idle& idle = pools_[key];
  drop_stale(idle);
  if (idle.size() >= forward_pool_size) idle.pop_front();
  connection->idle_since = Clock::now();
  idle.push_back(std::move(connection));
}

void ForwardPool::drop_stale(Idle& idle) const {
  const auto oldest = Clock::now() - settings_.idle_limit;
  while (!idle.empty() && idle.front()->idle_since < oldest) idle.pop_front();
}

void ForwardPool::watch(Connection& connection, Clock::time_point deadline) {
  connection.in_flight = in_flight_.insert(in_flight_.end(), InFlight{deadline, &connection});
  if (!deadline_timer_set_) set_deadline_timer();
}

void ForwardPool::unwatch(Connection& connection) {
  if (!connection.in_flight) return;
  in_flight_.erase(*connection.in_flight);
  connection.in_flight.reset();
}

void ForwardPool::set_deadline_timer() {
  if (in_flight_.empty()) return;
  deadline_timer_set_ = true;
  deadline_timer_.expires_at(in_flight_.front().deadline);
  deadline_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto pool = weak.lock()) pool->on_deadline();
  });
}

void ForwardPool::on_deadline() {
  deadline_timer_set_ = false;
  const auto now = Clock::now();
  while (!in_flight_.empty() && in_flight_.front().deadline <= now) {
    Connection& connection = *in_flight_.front().connection;
    in_flight_.pop_front();
    connection.in_flight.reset();
    connection.timed_out = true;
    boost::system::error_code ignored;
    connection.socket.close(ignored);
  }
  set_deadline_timer();
}

asio::awaitable<void> ForwardPool::connect(Connection& connection, const Url& url,
                                           Clock::time_point deadline) {
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  const std::string host(bare_host(url.host()));
  const std::uint16_t port = url.port_or_default().value_or(80);
  LookedUp looked_up = co_await look_up(*names_, host, port, deadline, "host");
  for (;;) {
    const std::optional<boost::system::error_code> connected =
        co_await connect_first(connection.socket, looked_up.endpoints, deadline);
    if (!connected) throw timed_out();
    if (is_cancelled(cancellation)) throw cancelled();
    if (!*connected) {
      if (connection.timed_out) throw timed_out();  // connected, but past the deadline
      break;
    }
    // Kept addresses that all failed may have changed; a socket that could
    // not be opened says nothing about them.
    if (looked_up.kept && !is_local_shortage(*connected)) {
      names_->look_up_again(host);
      std::optional<LookedUp> again = co_await names_->look_up_until(host, port, deadline);
      if (is_cancelled(cancellation)) throw cancelled();
      if (again && !again->error && !same_addresses(again->endpoints, looked_up.endpoints)) {
        looked_up = std::move(*again);
        continue;
      }
    }
    throw Error::http_client(HttpFailure::connect, "could not connect to the target")
        .caused_by(Error::io(*connected, connected->message()));
  }
  boost::system::error_code ignored;
  connection.socket.set_option(tcp::no_delay(true), ignored);
  ++opened_;
}

asio::awaitable<HttpResponse> ForwardPool::exchange(std::shared_ptr<ForwardPool> pool,
                                                    ForwardRequest request) {
  const auto deadline = Clock::now() + pool->settings_.timeout;
  const Url& url = request.url;
  check_request_head(request.http);  // before anything is sent
  std::string head = request_head(request);
  std::string key(url.host());
  key.append(":").append(std::to_string(url.port_or_default().value_or(80)));

  std::shared_ptr<Connection> connection = pool->take(key);
  const bool fresh = !connection;
  if (fresh) connection = std::make_shared<Connection>(pool->executor_);
  ClosedAtTheEnd closed(*connection);
  Watched watched(*pool, *connection, deadline);
  if (fresh) co_await pool->connect(*connection, url, deadline);
  tcp::socket& socket = connection->socket;

  const auto out = std::make_shared<RequestWrite>(connection, std::move(head), std::move(request.http.body));
  out->start();
  const bool head_request = request.http.method == "HEAD";
  HttpResponse response;
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeadLimit);
    parser->body_limit(pool->settings_.max_body);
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
  // A final answer before the request has gone whole. One from 300 on, or
  // one after which the target closes the connection, ends the sending:
  // the rest would go to a target that no longer reads it, to be cut short
  // by its close.
  const bool early = !out->done();
  const bool ends_sending = parser->get().result_int() >= 300 || !parser->keep_alive();
  if (early && ends_sending) out->stop();
  if (!parser->is_done()) {
    auto [read_body, n] = co_await http::async_read(socket, connection->buffer, *parser, use_tuple);
    (void)n;
    if (at_body_limit(*connection, read_body)) co_return body_too_large();
  }
  // The whole answer is in: it is the outcome, whatever becomes of the rest
  // of the request. Below 300 the rest still goes, and the exchange ends
  // with it, or with the time-out, the answer standing either way; a write
  // that fails after the answer (the target closed under it) changes
  // nothing, nor did one that failed before it was read.
  if (early && !ends_sending) {
    co_await out->wait();
    if (!out->done()) throw cancelled();  // only a cancellation ends the wait before the write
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
    pool->unwatch(*connection);
    pool->give_back(key, std::move(connection));
  }
  co_return response;
}

}  // namespace morvanta::listen
