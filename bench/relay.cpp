// The relay under load, against stand-ins on loopback, all in one run:
//
//   - a relay stand-in (the service's WebSocket end) and a local target run
//     in a child process, so that the figures of memory and CPU below are
//     the relay client's alone;
//   - ceiling: the stand-in's own limit, measured with a client that answers
//     every delivery at once without forwarding it;
//   - direct: the target hit by one keep-alive client, one request after the
//     other, through the same HTTP client the relay forwards with;
//   - relay: a burst of deliveries of about 2 KiB through one relay session
//     to the target, and deliveries at 100/s for the added latency.
//
//   build/bench/bench_relay [deliveries]      (default 10000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "client/server_config.hpp"
#include "http/http_client.hpp"
#include "http/websocket.hpp"
#include "json/json.hpp"
#include "listen/forward.hpp"
#include "listen/relay_task.hpp"
#include "platform/base64.hpp"
#include "records/phoenix.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto token = asio::as_tuple(asio::use_awaitable);
const std::string topic = "cli:des_bench";
const std::string request_body(1536, 'b');  // 2048 characters in base64

// ---------------------------------------------------------------- child ---

void write_line(int fd, const std::string& line) {
  std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
}

asio::awaitable<void> target_connection(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(socket, buffer, request, token);
    if (ec) co_return;
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "text/plain");
    response.body() = "ok";
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    auto [wec, m] = co_await http::async_write(socket, response, token);
    if (wec || !request.keep_alive()) co_return;
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor,
                                  asio::awaitable<void> (*serve)(tcp::socket, int), int fd) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(token);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), fd), asio::detached);
  }
}

asio::awaitable<void> serve_target(tcp::socket socket, int) { return target_connection(std::move(socket)); }

std::string delivery_frame(std::size_t i, const std::string& body64) {
  return fmt::format(
      R"([null,"{}","{}","delivery",{{"id":"req_{}","method":"POST","path":"/hook","query":"",)"
      R"("headers":[["content-type","application/octet-stream"]],"body":"{}","event_id":"evt_{}",)"
      R"("source_id":"src_1","event_type":"bench.event","attempt":1}}])",
      i + 1, topic, i, body64, i);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// One relay connection of the stand-in. The join token says what to do:
// "burst:N" sends N deliveries at once, "paced:N:R" N at R per second; both
// wait 500 ms after the join first. Results go to `fd` as one line.
asio::awaitable<void> serve_relay(tcp::socket socket, int fd) {
  socket.set_option(tcp::no_delay(true));
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  ws.read_message_max(64 * 1024 * 1024);
  if (auto [ec] = co_await ws.async_accept(token); ec) co_return;
  beast::flat_buffer buffer;
  if (auto [ec, n] = co_await ws.async_read(buffer, token); ec) co_return;
  auto join = morvanta::records::PhoenixMessage::decode(beast::buffers_to_string(buffer.data()));
  if (!join) co_return;
  std::string mode = join->payload.find("token")->as_string();
  ws.text(true);
  std::string ok = fmt::format(R"(["1","1","{}","phx_reply",{{"status":"ok","response":{{}}}}])", topic);
  if (auto [ec, n] = co_await ws.async_write(asio::buffer(ok), token); ec) co_return;

  std::size_t count = 0;
  double rate = 0;
  if (std::sscanf(mode.c_str(), "burst:%zu", &count) != 1 &&
      std::sscanf(mode.c_str(), "paced:%zu:%lf", &count, &rate) != 2) {
    for (;;) {  // idle: read until the client goes
      buffer.clear();
      if (auto [ec, n] = co_await ws.async_read(buffer, token); ec) co_return;
    }
  }
  const std::string body64 = morvanta::base64_encode(request_body);
  std::vector<std::string> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) frames.push_back(delivery_frame(i, body64));
  std::vector<Clock::time_point> sent(count);
  std::vector<double> latencies;
  latencies.reserve(count);

  asio::steady_timer timer(co_await asio::this_coro::executor, 500ms);
  co_await timer.async_wait(token);

  // Answers are read beside the sending.
  std::size_t answered = 0;
  Clock::time_point first_sent{};
  Clock::time_point last_answer{};
  bool failed = false;
  auto reader = [&]() -> asio::awaitable<void> {
    beast::flat_buffer in;
    while (answered < count) {
      in.clear();
      auto [ec, n] = co_await ws.async_read(in, token);
      if (ec) {
        failed = true;
        co_return;
      }
      std::string_view text(static_cast<const char*>(in.data().data()), in.size());
      if (text.find("\"response\"") == std::string_view::npos) continue;
      auto now = Clock::now();
      if (rate > 0) {
        auto message = morvanta::records::PhoenixMessage::decode(text);
        const std::string& id = message->payload.find("id")->as_string();
        std::size_t i = std::stoul(id.substr(4));
        latencies.push_back(std::chrono::duration<double, std::milli>(now - sent[i]).count());
      }
      ++answered;
      last_answer = now;
    }
  };
  auto writer = [&]() -> asio::awaitable<void> {
    first_sent = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      if (rate > 0) {
        timer.expires_at(first_sent + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(static_cast<double>(i) / rate)));
        co_await timer.async_wait(token);
      }
      sent[i] = Clock::now();
      if (auto [ec, n] = co_await ws.async_write(asio::buffer(frames[i]), token); ec) co_return;
    }
  };
  {
    using namespace asio::experimental::awaitable_operators;
    co_await (reader() && writer());
  }
  if (failed) {
    write_line(fd, "failed");
    co_return;
  }
  double seconds = std::chrono::duration<double>(last_answer - first_sent).count();
  if (rate > 0) {
    write_line(fd, fmt::format("{} {} {}", seconds, percentile(latencies, 0.5), percentile(latencies, 0.99)));
  } else {
    write_line(fd, fmt::format("{}", seconds));
  }
  for (;;) {
    buffer.clear();
    if (auto [ec, n] = co_await ws.async_read(buffer, token); ec) co_return;
  }
}

[[noreturn]] void run_child(int control_fd, int result_fd) {
  asio::io_context target_ctx;
  asio::io_context relay_ctx;
  tcp::acceptor target(target_ctx, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::acceptor relay(relay_ctx, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(target_ctx, accept_loop(target, serve_target, result_fd), asio::detached);
  asio::co_spawn(relay_ctx, accept_loop(relay, serve_relay, result_fd), asio::detached);
  write_line(result_fd, fmt::format("{} {}", target.local_endpoint().port(), relay.local_endpoint().port()));
  auto guard_t = asio::make_work_guard(target_ctx);
  auto guard_r = asio::make_work_guard(relay_ctx);
  std::thread t([&] { target_ctx.run(); });
  std::thread r([&] { relay_ctx.run(); });
  char c;
  while (::read(control_fd, &c, 1) > 0) {
  }
  std::_Exit(0);
}

// --------------------------------------------------------------- parent ---

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  std::fprintf(stderr, "the stand-in ended\n");
  std::exit(1);
}

long status_kib(const char* field, const char* file = "/proc/self/status") {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](timeval tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

struct Relayed {
  double seconds = 0;
  double p50 = 0;
  double p99 = 0;
  long idle_kib = 0;
  long idle_anon_kib = 0;
  long peak_kib = 0;
  double cpu_ms_per_delivery = 0;
  std::size_t handled = 0;
};

// Runs a relay task with the given join token until the stand-in reports.
Relayed run_relay(asio::thread_pool& pool, int result_fd, int relay_port, int target_port,
                  const std::string& mode, std::size_t count) {
  using namespace morvanta;
  listen::RelayContext context{server_config(fmt::format("http://127.0.0.1:{}", relay_port)),
                               {listen::Target{Url::parse(fmt::format("http://127.0.0.1:{}", target_port)), {}, {}}},
                               "des_bench", mode};
  auto [task, events] = listen::spawn_relay(pool.get_executor(), std::move(context));
  auto connected = asio::co_spawn(pool, events.receive(), asio::use_future).get();
  if (!connected || !std::holds_alternative<listen::RelayEvent::Connected>(connected->value)) {
    std::fprintf(stderr, "the relay did not connect\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(250ms);  // the stand-in waits 500 ms after the join
  Relayed out;
  out.idle_kib = status_kib("VmRSS:");
  out.idle_anon_kib = status_kib("Anonymous:", "/proc/self/smaps_rollup");
  reset_peak();
  double cpu_before = cpu_seconds();
  std::atomic<std::size_t> handled{0};
  auto drain = [](listen::RelayEventReceiver& events, std::atomic<std::size_t>& handled) -> asio::awaitable<void> {
    while (auto event = co_await events.receive()) {
      if (std::holds_alternative<listen::RelayEvent::Handled>(event->value)) ++handled;
    }
  };
  auto drained = asio::co_spawn(pool, drain(events, handled), asio::use_future);
  std::string line = read_line(result_fd);
  out.cpu_ms_per_delivery = (cpu_seconds() - cpu_before) * 1000.0 / static_cast<double>(count);
  out.peak_kib = status_kib("VmHWM:");
  if (line == "failed" || std::sscanf(line.c_str(), "%lf %lf %lf", &out.seconds, &out.p50, &out.p99) < 1) {
    std::fprintf(stderr, "the stand-in failed: %s\n", line.c_str());
    std::exit(1);
  }
  task.abort();
  drained.get();
  out.handled = handled.load();
  return out;
}

// A client that joins and answers every delivery at once, forwarding nothing.
double ceiling(asio::thread_pool& pool, int result_fd, int relay_port, std::size_t count) {
  using namespace morvanta;
  auto client = [](int port, std::size_t count) -> asio::awaitable<void> {
    auto url = Url::parse(fmt::format("ws://127.0.0.1:{}/relay/websocket?vsn=2.0.0", port));
    WebSocket ws = co_await WebSocket::connect(url, 30s);
    co_await ws.send_text(fmt::format(R"(["1","1","{}","phx_join",{{"token":"burst:{}"}}])", topic, count));
    std::size_t answered = 0;
    std::uint64_t ref = 1;
    while (answered < count) {
      auto message = co_await ws.read();
      if (!message) co_return;
      auto decoded = records::PhoenixMessage::decode(message->data);
      if (!decoded || decoded->event != "delivery") continue;
      auto answer = records::ResponsePayload::answered(decoded->payload.find("id")->as_string(), 200, {}, "b2s=");
      co_await ws.send_text(records::PhoenixMessage::make("1", ++ref, topic, "response", json::to_value(answer)).encode());
      ++answered;
    }
    for (;;) {
      if (!co_await ws.read()) co_return;
    }
  };
  asio::co_spawn(asio::make_strand(pool), client(relay_port, count), asio::detached);
  std::string line = read_line(result_fd);
  return std::stod(line);
}

struct Direct {
  double seconds = 0;
  double p50 = 0;
  double p99 = 0;
};

Direct direct(asio::thread_pool& pool, int target_port, std::size_t count) {
  using namespace morvanta;
  auto run = [](int port, std::size_t count) -> asio::awaitable<Direct> {
    listen::ForwardClient client = listen::forward_client(co_await asio::this_coro::executor);
    const Url url = Url::parse(fmt::format("http://127.0.0.1:{}/hook", port));
    auto request = [&] {
      return HttpRequest{.method = "POST",
                         .url = fmt::format("http://127.0.0.1:{}/hook", port),
                         .headers = {{"content-type", "application/octet-stream"}},
                         .body = request_body,
                         .bearer_token = std::nullopt};
    };
    Direct out;
    auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) co_await client.send(url, request());
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // 100 per second, one after the other on the same connection.
    std::vector<double> latencies;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto paced_start = Clock::now();
    for (std::size_t i = 0; i < 500; ++i) {
      timer.expires_at(paced_start + i * 10ms);
      co_await timer.async_wait(asio::use_awaitable);
      auto t0 = Clock::now();
      co_await client.send(url, request());
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    out.p50 = percentile(latencies, 0.5);
    out.p99 = percentile(latencies, 0.99);
    co_return out;
  };
  return asio::co_spawn(pool, run(target_port, count), asio::use_future).get();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
  int control[2];
  int results[2];
  if (::pipe(control) != 0 || ::pipe(results) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(control[1]);
    ::close(results[0]);
    run_child(control[0], results[1]);
  }
  ::close(control[0]);
  ::close(results[1]);
  int target_port = 0;
  int relay_port = 0;
  if (std::sscanf(read_line(results[0]).c_str(), "%d %d", &target_port, &relay_port) != 2) return 1;

  long start_kib = status_kib("VmRSS:");
  long start_anon_kib = status_kib("Anonymous:", "/proc/self/smaps_rollup");
  const char* threads = std::getenv("BENCH_THREADS");
  asio::thread_pool pool(threads ? std::stoul(threads) : std::max(1u, std::thread::hardware_concurrency()));

  Relayed burst = run_relay(pool, results[0], relay_port, target_port, fmt::format("burst:{}", count), count);
  Relayed paced = run_relay(pool, results[0], relay_port, target_port, "paced:500:100", 500);
  Direct one = direct(pool, target_port, count);
  double ceiling_seconds = ceiling(pool, results[0], relay_port, count);

  const double n = static_cast<double>(count);
  const double relay_rate = n / burst.seconds;
  const double direct_rate = n / one.seconds;
  const double ceiling_rate = n / ceiling_seconds;
  std::printf("deliveries                       %zu of about 2 KiB (handled: %zu)\n", count, burst.handled);
  std::printf("stand-in ceiling                 %10.0f /s\n", ceiling_rate);
  std::printf("direct, one keep-alive client    %10.0f /s\n", direct_rate);
  std::printf("through the relay                %10.0f /s   (%.2fx direct, %.2fx ceiling)\n", relay_rate,
              relay_rate / direct_rate, relay_rate / ceiling_rate);
  std::printf("latency at 100/s, direct         p50 %.3f ms  p99 %.3f ms\n", one.p50, one.p99);
  std::printf("latency at 100/s, relay          p50 %.3f ms  p99 %.3f ms\n", paced.p50, paced.p99);
  std::printf("added by the relay               p50 %.3f ms  p99 %.3f ms\n", paced.p50 - one.p50,
              paced.p99 - one.p99);
  std::printf("memory before the relay          %ld KiB (anonymous %ld KiB)\n", start_kib, start_anon_kib);
  std::printf("memory idle after the join       %ld KiB (anonymous %ld KiB)\n", burst.idle_kib,
              burst.idle_anon_kib);
  std::printf("peak memory during the burst     %ld KiB\n", burst.peak_kib);
  std::printf("CPU per delivery                 %.4f ms\n", burst.cpu_ms_per_delivery);

  ::close(control[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  pool.stop();
  pool.join();
  return 0;
}
