// For tests only: a tiny HTTP server on a loopback port that records each
// request and answers with raw bytes, or keeps the client waiting. It keeps
// connections open between requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace morvanta::test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What a test server keeps of a request: its method, target and header
// fields in order, and `body`.
inline SeenRequest seen_request(const boost::beast::http::request_header<>& head,
                                std::string body = {}) {
  SeenRequest record{std::string(head.method_string()), std::string(head.target()), {},
                     std::move(body)};
  for (const auto& field : head) {
    record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return record;
}

// Accepts connections on `acceptor` while its context runs, and serves each
// in a coroutine of its own, `serve(socket)`, called as it is accepted.
template <class Serve>
boost::asio::awaitable<void> accept_each(boost::asio::ip::tcp::acceptor& acceptor, Serve serve) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
    boost::asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), boost::asio::detached);
  }
}

// Starts `accept_each(acceptor, serve)`; `acceptor` must outlive its context's run.
template <class Serve>
void serve_connections(boost::asio::ip::tcp::acceptor& acceptor, Serve serve) {
  boost::asio::co_spawn(acceptor.get_executor(), accept_each(acceptor, std::move(serve)),
                        boost::asio::detached);
}

enum class Behaviour { answer, never_answer, stall_body };

class LocalServer {
 public:
  explicit LocalServer(boost::asio::io_context& ctx, std::string answer = "",
                       Behaviour behaviour = Behaviour::answer,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : acceptor_(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        answer_(std::move(answer)),
        behaviour_(behaviour),
        delay_(delay) {
    serve_connections(acceptor_, [this](boost::asio::ip::tcp::socket socket) {
      return serve(std::move(socket));
    });
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

  const std::vector<SeenRequest>& seen() const noexcept { return *seen_; }
  // Requests that began to arrive but never came whole (their connection
  // ended first).
  std::size_t cut_short() const noexcept { return *cut_short_; }

  static std::string ok(std::string body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  // Serves the requests of one connection in turn, keeping it open between
  // them as an HTTP/1.1 server does.
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto seen = seen_;
    auto cut_short = cut_short_;
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(16 * 1024 * 1024);
      auto [read, n] = co_await http::async_read(socket, buffer, parser, tuple);
      if (read) {
        if (parser.got_some() || buffer.size() > 0) ++*cut_short;
        co_return;
      }
      auto request = parser.release();
      seen->push_back(seen_request(request, std::move(request.body())));
      boost::asio::steady_timer timer(socket.get_executor());
      if (delay_.count() > 0) {
        timer.expires_after(delay_);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      if (behaviour_ == Behaviour::stall_body) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
        co_await boost::asio::async_write(socket, boost::asio::buffer(head), boost::asio::use_awaitable);
      }
      if (behaviour_ != Behaviour::answer) {
        timer.expires_after(std::chrono::hours(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      auto [written, m] = co_await boost::asio::async_write(socket, boost::asio::buffer(answer_), tuple);
      if (written) co_return;
    }
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  std::string answer_;
  Behaviour behaviour_;
  std::chrono::milliseconds delay_;
  std::shared_ptr<std::vector<SeenRequest>> seen_ = std::make_shared<std::vector<SeenRequest>>();
  std::shared_ptr<std::size_t> cut_short_ = std::make_shared<std::size_t>(0);
};

}  // namespace morvanta::test
