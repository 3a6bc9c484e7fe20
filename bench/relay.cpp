// `morvanta listen --plain` under load, end to end, as a user runs it, beside
// yardsticks that owe nothing to our own code. One command:
//
//   bench/relay.sh [--bin PATH] [--runs 5] [--deliveries 10000] [--paced 1000] [--rate 100]
//                  [--status 200|204]
//
// (it builds `scripts/build bench` and runs build/bench/bench_relay with the
// same options; --bin defaults to build/release/morvanta, or $MORVANTA_BIN).
//
// What runs, all on loopback:
//   - the service emulator (tests/service) answers the API calls of the
//     listen set-up (--api-url);
//   - a relay stand-in in this process, on a thread of its own (--server):
//     it accepts the WebSocket, answers the join, pushes deliveries of about
//     2 KiB through the one session and notes when each answer came back;
//   - the target, bench/relay_target.js on Debian's node: a keep-alive
//     `node:http` server in its own process that counts the connections it
//     accepts and the requests it answers; it answers 200 "ok", or with
//     --status 204, 204 with no body (after which `listen` does not use the
//     connection again);
//   - `morvanta listen --plain --forward PORT` in its own process, its
//     output read and counted; CPU time and memory are read from /proc.
//
// Each run starts a fresh `listen`, waits for its join, then: idle memory;
// a burst of --deliveries; --paced deliveries at --rate per second; peak
// memory; Ctrl-C. With `listen` gone, the same run measures the target alone:
// `h2load --h1 -n 10000` with 1 and with 16 connections (Debian's
// nghttp2-client), and the same request sent at --rate per second by a raw
// kept-alive socket for the direct round trip; and the stand-in alone,
// against a client that answers each delivery at once. Figures are given as
// the minimum, median and maximum over the runs, each ratio taken within a
// run, and each median against its aim.
//
// The stand-in delays its ACKs as servers do (a peer that writes small frames
// without TCP_NODELAY waits for them). For a closer look:
//   BENCH_RELAY_DETAIL=1    prints the spread of the paced round trips, and
//                           how many answers came just after the next delivery
//   BENCH_RELAY_QUICKACK=1  makes the stand-in acknowledge at once
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "testutil/temp_dir.hpp"
#include "testutil/emulator_process.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto token = asio::as_tuple(asio::use_awaitable);
const std::string request_body(1536, 'b');  // 2048 characters in base64

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_relay: %s\n", message.c_str());
  std::exit(1);
}

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::string base64(const std::string& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ------------------------------------------------------ relay stand-in ---

struct PushResult {
  double seconds = 0;  // first delivery sent to last answer received
  std::vector<double> round_trips_ms;
  std::size_t strays = 0;  // answers for no delivery of this push, or twice
  // Paced: answers that came after the next delivery was sent, and within
  // 2 ms of it, as if the next frame had woken them.
  std::size_t after_next = 0;
};

// A Phoenix v2 relay endpoint for one client at a time. Everything below runs
// on its own thread; the bench's thread calls `wait_joined` and `push`.
class RelayStandIn {
 public:
  RelayStandIn() : acceptor_(ctx_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(ctx_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~RelayStandIn() {
    ctx_.stop();
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }

  // Waits until a client joins after the previous call.
  void wait_joined(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!joined_.wait_for(lock, limit, [&] { return joins_ > joins_seen_; })) fail("listen did not join in time");
    joins_seen_ = joins_;
  }

  // WebSocket connections accepted so far.
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Pushes `count` deliveries through the joined session, at `rate` per
  // second or (0) all at once, and waits for every answer.
  PushResult push(std::size_t count, double rate, std::chrono::seconds limit) {
    auto result = asio::co_spawn(ctx_, run_push(count, rate), asio::use_future);
    if (result.wait_for(limit) != std::future_status::ready) {
      fail(fmt::format("listen did not answer {} deliveries within {} s", count, limit.count()));
    }
    return result.get();
  }

 private:
  struct Session {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<beast::tcp_stream> ws;
    std::string topic;
  };

  struct Push {
    std::uint64_t first_id = 0;
    std::size_t count = 0;
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> answered;
    std::size_t got = 0;
    std::size_t strays = 0;
    bool ended = false;  // the session went
    asio::steady_timer* wake = nullptr;
  };

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(token);
      if (ec) co_return;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      asio::co_spawn(ctx_, serve(std::make_shared<Session>(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Session> session) {
    beast::get_lowest_layer(session->ws).socket().set_option(tcp::no_delay(true));
    session->ws.read_message_max(64 * 1024 * 1024);
    session->ws.text(true);
    if (auto [ec] = co_await session->ws.async_accept(token); ec) co_return;
    beast::flat_buffer buffer;
    // To tell the client's own delays from those that TCP adds: with
    // BENCH_RELAY_QUICKACK set, the stand-in acknowledges what it reads at
    // once instead of delaying its ACKs as servers do.
    const bool quickack = env_set("BENCH_RELAY_QUICKACK");
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await session->ws.async_read(buffer, token);
      if (ec) break;
      const auto now = Clock::now();
      if (quickack) {
        int one = 1;
        ::setsockopt(beast::get_lowest_layer(session->ws).socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one,
                     sizeof one);
      }
      std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (session->topic.empty()) {
        // ["1","1","cli:des_...","phx_join",{...}]
        auto join = text.find(",\"phx_join\"");
        if (join == std::string_view::npos || join < 2) continue;
        auto start = text.rfind('"', join - 2);
        if (start == std::string_view::npos) continue;
        session->topic = std::string(text.substr(start + 1, join - 2 - start));
        std::string ok = fmt::format(R"(["1","1","{}","phx_reply",{{"status":"ok","response":{{}}}}])", session->topic);
        if (auto [wec, m] = co_await session->ws.async_write(asio::buffer(ok), token); wec) break;
        current_ = session;
        {
          std::lock_guard lock(mutex_);
          ++joins_;
        }
        joined_.notify_all();
        continue;
      }
      // Heartbeats are not answered: every frame that the client hears
      // counts against its silence limit, and a run never leaves it unheard
      // that long. Answers carry the delivery's ID, "req_" and a number.
      auto at = text.find("\"req_");
      if (at == std::string_view::npos || push_ == nullptr) continue;
      std::uint64_t id = std::strtoull(text.data() + at + 5, nullptr, 10);
      Push& p = *push_;
      if (id < p.first_id || id >= p.first_id + p.count || p.answered[id - p.first_id] != Clock::time_point{}) {
        ++p.strays;
        continue;
      }
      p.answered[id - p.first_id] = now;
      if (++p.got == p.count) p.wake->cancel();
    }
    if (current_ == session) {
      current_.reset();
      if (push_ != nullptr) {
        push_->ended = true;
        push_->wake->cancel();
      }
    }
  }

  std::string delivery_frame(const std::string& topic, std::uint64_t id, const std::string& body64) const {
    return fmt::format(
        R"([null,"{}","{}","delivery",{{"id":"req_{}","method":"POST","path":"/hook","query":"",)"
        R"("headers":[["content-type","application/octet-stream"]],"body":"{}","event_id":"evt_{}",)"
        R"("source_id":"src_stripe","event_type":"bench.event","attempt":1}}])",
        id, topic, id, body64, id);
  }

  asio::awaitable<PushResult> run_push(std::size_t count, double rate) {
    std::shared_ptr<Session> session = current_;
    if (!session) fail("no session to push through");
    const std::string body64 = base64(request_body);
    Push p;
    p.first_id = next_id_;
    p.count = count;
    next_id_ += count;
    p.sent.resize(count);
    p.answered.resize(count);
    std::vector<std::string> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) frames.push_back(delivery_frame(session->topic, p.first_id + i, body64));
    asio::steady_timer wake(ctx_, Clock::time_point::max());
    asio::steady_timer pace(ctx_);
    p.wake = &wake;
    push_ = &p;

    const auto start = Clock::now();
    for (std::size_t i = 0; i < count && !p.ended; ++i) {
      if (rate > 0) {
        pace.expires_at(start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(i) / rate)));
        co_await pace.async_wait(token);
      }
      p.sent[i] = Clock::now();
      if (auto [ec, n] = co_await session->ws.async_write(asio::buffer(frames[i]), token); ec) {
        p.ended = true;
      }
    }
    while (p.got < p.count && !p.ended) co_await wake.async_wait(token);
    push_ = nullptr;
    if (p.ended) fail(fmt::format("the session ended after {} of {} answers", p.got, p.count));

    PushResult result;
    result.strays = p.strays;
    result.seconds = std::chrono::duration<double>(*std::max_element(p.answered.begin(), p.answered.end()) - start).count();
    result.round_trips_ms.reserve(count);
    for (std::size_t i = 0; i < count; ++i) result.round_trips_ms.push_back(ms(p.answered[i] - p.sent[i]));
  for (std::size_t i = 0; rate > 0 && i + 1 < count; ++i) {
    if (p.answered[i] > p.sent[i + 1] && p.answered[i] - p.sent[i + 1] < 2ms) ++result.after_next;
  }
    co_return result;
  }

  asio::io_context ctx_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::shared_ptr<Session> current_;
  Push* push_ = nullptr;
  std::uint64_t next_id_ = 1;

  std::mutex mutex_;
  std::condition_variable joined_;
  std::size_t joins_ = 0;
  std::size_t joins_seen_ = 0;
  std::size_t connections_ = 0;
};

// ------------------------------------------------------------ the target ---

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail(fmt::format("could not connect to port {}", port));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One HTTP/1.1 exchange on a blocking socket; gives the response's body.
std::string exchange(int fd, const std::string& request) {
  for (std::size_t done = 0; done < request.size();) {
    ssize_t n = ::write(fd, request.data() + done, request.size() - done);
    if (n <= 0) fail("the target closed the connection");
    done += static_cast<std::size_t>(n);
  }
  std::string in;
  char chunk[4096];
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (head_end != std::string::npos && in.size() >= head_end + 4 + length) break;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) fail("the target closed the connection");
    in.append(chunk, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      std::string head = in.substr(0, head_end);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      auto at = head.find("content-length:");
      if (head.starts_with("http/1.1 204 ")) {
        length = 0;
      } else if (at == std::string::npos) {
        fail("the target's answer has no content-length");
      } else {
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      }
    }
  }
  return in.substr(head_end + 4, length);
}

struct TargetStats {
  long connections = 0;
  long requests = 0;
  long peak = 0;  // most open at once since the previous reading
};

// Asked on a connection of its own, which the target counts: the difference
// of two readings is one more than the connections opened in between.
TargetStats target_stats(int port) {
  int fd = connect_loopback(port);
  std::string body = exchange(fd, "GET /__stats HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  ::close(fd);
  TargetStats stats;
  if (std::sscanf(body.c_str(), R"({"connections":%ld,"requests":%ld,"peak":%ld})", &stats.connections, &stats.requests,
                  &stats.peak) != 3) {
    fail("unexpected stats from the target: " + body);
  }
  return stats;
}

// The forwarded request as morvanta writes it, sent over one kept-alive
// socket at `rate` per second; gives each round trip.
std::vector<double> direct_round_trips(int port, std::size_t count, double rate) {
  const std::string request = fmt::format(
      "POST /hook HTTP/1.1\r\nHost: localhost:{}\r\ncontent-type: application/octet-stream\r\n"
      "Content-Length: {}\r\n\r\n{}",
      port, request_body.size(), request_body);
  int fd = connect_loopback(port);
  exchange(fd, request);  // the connection is open before the clock starts
  std::vector<double> out;
  out.reserve(count);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(static_cast<double>(i) / rate)));
    auto t0 = Clock::now();
    exchange(fd, request);
    out.push_back(ms(Clock::now() - t0));
  }
  ::close(fd);
  return out;
}

// `h2load --h1 -n COUNT -c CONNECTIONS` against the target; requests/s.
double h2load(int port, int connections, std::size_t count, const fs::path& body_file) {
  std::string command = fmt::format(
      "h2load --h1 -c{} -n{} -d '{}' -H 'content-type: application/octet-stream' http://127.0.0.1:{}/hook 2>&1",
      connections, count, body_file.string(), port);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) fail("could not run h2load");
  std::string output;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  if (::pclose(pipe) != 0) fail("h2load failed (is nghttp2-client installed?):\n" + output);
  std::size_t succeeded = 0;
  auto at = output.find(" done, ");
  if (at != std::string::npos) succeeded = std::strtoul(output.c_str() + at + 7, nullptr, 10);
  double rate = 0;
  at = output.find("finished in ");
  if (at != std::string::npos) {
    auto comma = output.find(", ", at);
    if (comma != std::string::npos) rate = std::strtod(output.c_str() + comma + 2, nullptr);
  }
  if (succeeded != count || rate <= 0) fail("unexpected h2load output:\n" + output);
  return rate;
}

// A client that joins and answers every delivery at once, forwarding
// nothing: what the stand-in can push and take back by itself.
double stand_in_alone(RelayStandIn& relay, std::size_t count) {
  asio::io_context ctx;
  auto client = [](int port) -> asio::awaitable<void> {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)), token);
    if (cec) co_return;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    if (auto [ec] = co_await ws.async_handshake("127.0.0.1", "/relay/websocket?vsn=2.0.0", token); ec) co_return;
    ws.text(true);
    const std::string topic = "cli:des_alone";
    std::string join = fmt::format(R"(["1","1","{}","phx_join",{{"token":"t"}}])", topic);
    if (auto [ec, n] = co_await ws.async_write(asio::buffer(join), token); ec) co_return;
    beast::flat_buffer buffer;
    for (std::uint64_t ref = 2;; ++ref) {
      buffer.clear();
      if (auto [ec, n] = co_await ws.async_read(buffer, token); ec) co_return;
      std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      auto at = text.find("\"id\":\"req_");
      if (at == std::string_view::npos) continue;
      auto end = text.find('"', at + 6);
      std::string answer = fmt::format(R"(["1","{}","{}","response",{{"id":"{}","status":200,"headers":[],"body":"b2s="}}])",
                                       ref, topic, text.substr(at + 6, end - at - 6));
      if (auto [ec, n] = co_await ws.async_write(asio::buffer(answer), token); ec) co_return;
    }
  };
  asio::co_spawn(ctx, client(relay.port()), asio::detached);
  std::thread thread([&] { ctx.run(); });
  relay.wait_joined(10s);
  PushResult result = relay.push(count, 0, 60s);
  ctx.stop();
  thread.join();
  return static_cast<double>(count) / result.seconds;
}

// ------------------------------------------------------------ listen -----

// `morvanta listen` in its own process; its standard output is read and its
// lines counted on a thread, its standard error kept in a file.
class Listener {
 public:
  Listener(const std::string& bin, const std::vector<std::string>& args, const std::vector<std::string>& env,
           const fs::path& cwd, const fs::path& stderr_file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) fail("could not start " + bin + ": " + std::strerror(rc));
    reader_ = std::thread([this, fd = out[0]] {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) lines_ += static_cast<std::size_t>(std::count(chunk, chunk + n, '\n'));
      }
      ::close(fd);
    });
  }
  ~Listener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    if (reader_.joinable()) reader_.join();
  }

  // User and system CPU time so far, in seconds (all threads, live or gone).
  double cpu_seconds() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) fail("listen has gone");
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:").
  long status_kib(const char* field) const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    fail("listen has gone");
  }

  std::size_t lines() const { return lines_.load(); }

  // Ctrl-C; waits for the end and gives the exit status (-1: killed after 10 s).
  int interrupt() {
    ::kill(pid_, SIGINT);
    const auto deadline = Clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        reap();
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  void reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::atomic<std::size_t> lines_{0};
};

// ------------------------------------------------------------ one run ----

struct Options {
  std::string bin;
  int runs = 5;
  std::size_t deliveries = 10000;
  std::size_t paced = 1000;
  double rate = 100;
  int status = 200;  // the target's answer: 200 "ok", or 204
};

struct Run {
  double burst_rate = 0;
  double h2load_c1 = 0;
  double h2load_c16 = 0;
  double stand_in = 0;
  double cpu_burst_ms = 0;
  double cpu_paced_ms = 0;
  double connections_burst = 0;  // per 10,000 deliveries
  double connections_paced = 0;  // per 10,000 deliveries
  double open_burst = 0;         // most target connections open at once, the
                                 // stats reading's own connection included
  double requests_per_delivery = 0;
  double p50 = 0, p99 = 0;
  double direct_p50 = 0, direct_p99 = 0;
  double idle_mib = 0, peak_mib = 0;
  std::size_t strays = 0;
};

struct World {
  Options options;
  fs::path dir;  // home, config and working folder of listen
  RelayStandIn relay;
  std::string api_url;
  int target_port = 0;
  fs::path body_file;
};

Run run_once(World& w, int index) {
  const Options& o = w.options;
  const std::string server = fmt::format("http://127.0.0.1:{}", w.relay.port());
  {
    std::ofstream(w.dir / "config" / "credentials.json") << fmt::format(R"({{"{}": "{}"}})", server, "tok_test");
  }
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (w.dir / "home").string(),
                               "MORVANTA_CONFIG_DIR=" + (w.dir / "config").string(), "MORVANTA_KEYCHAIN=0",
                               "TERM=dumb", "LANG=C.UTF-8"};
  const fs::path stderr_file = w.dir / fmt::format("listen-{}.err", index);
  const std::size_t connections_before = w.relay.connections();
  Listener listen(o.bin,
                  {"--server", server, "--api-url", w.api_url, "listen", "--plain", "--forward",
                   std::to_string(w.target_port)},
                  env, w.dir / "work", stderr_file);
  w.relay.wait_joined(30s);
  std::this_thread::sleep_for(500ms);

  Run r;
  r.idle_mib = static_cast<double>(listen.status_kib("VmRSS:")) / 1024.0;

  const auto limit = [](std::size_t n, double per_second) {
    return std::chrono::seconds(30 + static_cast<long>(static_cast<double>(n) / per_second));
  };
  TargetStats t0 = target_stats(w.target_port);
  double cpu0 = listen.cpu_seconds();
  PushResult burst = w.relay.push(o.deliveries, 0, limit(o.deliveries, 100));
  double cpu1 = listen.cpu_seconds();
  TargetStats t1 = target_stats(w.target_port);
  std::this_thread::sleep_for(300ms);
  double cpu2 = listen.cpu_seconds();
  PushResult paced = w.relay.push(o.paced, o.rate, limit(o.paced, o.rate / 2));
  double cpu3 = listen.cpu_seconds();
  TargetStats t2 = target_stats(w.target_port);
  r.peak_mib = static_cast<double>(listen.status_kib("VmHWM:")) / 1024.0;
  const std::size_t lines = listen.lines();
  const int status = listen.interrupt();
  if (status != 130 && status != 0) {
    std::fprintf(stderr, "bench_relay: listen ended with status %d (see %s)\n", status, stderr_file.c_str());
  }
  if (w.relay.connections() != connections_before + 1) {
    std::fprintf(stderr, "bench_relay: listen connected %zu times in one run (see %s)\n",
                 w.relay.connections() - connections_before, stderr_file.c_str());
  }

  const double n = static_cast<double>(o.deliveries);
  const double m = static_cast<double>(o.paced);
  r.burst_rate = n / burst.seconds;
  r.cpu_burst_ms = (cpu1 - cpu0) * 1000.0 / n;
  r.cpu_paced_ms = (cpu3 - cpu2) * 1000.0 / m;
  r.connections_burst = static_cast<double>(t1.connections - t0.connections - 1) * 10000.0 / n;
  r.connections_paced = static_cast<double>(t2.connections - t1.connections - 1) * 10000.0 / m;
  r.open_burst = static_cast<double>(t1.peak);
  r.requests_per_delivery = static_cast<double>(t2.requests - t0.requests) / (n + m);
  r.p50 = percentile(paced.round_trips_ms, 0.5);
  r.p99 = percentile(paced.round_trips_ms, 0.99);
  r.strays = burst.strays + paced.strays;
  if (env_set("BENCH_RELAY_DETAIL")) {
    std::string text = "  paced round trips, ms, by percentile (10 20 ... 90 99 max):";
    for (double p : {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99, 1.0}) {
      text += fmt::format(" {:.2f}", percentile(paced.round_trips_ms, p));
    }
    std::printf("%s\n  answered within 2 ms after the next delivery was sent: %zu of %zu\n", text.c_str(),
                paced.after_next, o.paced);
  }
  if (lines < o.deliveries + o.paced) {
    std::fprintf(stderr, "bench_relay: listen printed %zu lines for %zu deliveries\n", lines,
                 o.deliveries + o.paced);
  }

  // The target alone, with listen gone.
  r.h2load_c1 = h2load(w.target_port, 1, 10000, w.body_file);
  r.h2load_c16 = h2load(w.target_port, 16, 10000, w.body_file);
  r.stand_in = stand_in_alone(w.relay, o.deliveries);
  auto direct = direct_round_trips(w.target_port, o.paced, o.rate);
  r.direct_p50 = percentile(direct, 0.5);
  r.direct_p99 = percentile(direct, 0.99);
  return r;
}

// ------------------------------------------------------------ report -----

struct Row {
  std::string name;
  std::function<double(const Run&)> value;
  std::string format;  // for one figure
  std::string aim;     // text, empty for none
  std::function<bool(double)> met;
};

void report(const Options& o, const std::vector<Run>& runs) {
  auto ratio = [](const Run& r) { return r.burst_rate / r.h2load_c1; };
  std::vector<Row> rows{
      {"burst, deliveries/s", [](const Run& r) { return r.burst_rate; }, "{:.0f}", "", nullptr},
      {"target alone, h2load -c1, requests/s", [](const Run& r) { return r.h2load_c1; }, "{:.0f}", "", nullptr},
      {"target alone, h2load -c16, requests/s", [](const Run& r) { return r.h2load_c16; }, "{:.0f}", "", nullptr},
      {"relay stand-in alone, deliveries/s", [](const Run& r) { return r.stand_in; }, "{:.0f}", "", nullptr},
      {"burst / h2load -c1", ratio, "{:.2f}x", ">= 1.00x", [](double v) { return v >= 1.0; }},
      {"CPU per delivery, burst, ms", [](const Run& r) { return r.cpu_burst_ms; }, "{:.3f}", "<= 0.08",
       [](double v) { return v <= 0.08; }},
      {fmt::format("CPU per delivery at {:g}/s, ms", o.rate), [](const Run& r) { return r.cpu_paced_ms; }, "{:.3f}",
       "<= 0.3", [](double v) { return v <= 0.3; }},
      {"target connections per 10,000, burst", [](const Run& r) { return r.connections_burst; }, "{:.0f}", "<= 64",
       [](double v) { return v <= 64; }},
      {"most target connections open, burst (+1)", [](const Run& r) { return r.open_burst; }, "{:.0f}", "",
       nullptr},
      {fmt::format("target connections per 10,000 at {:g}/s", o.rate),
       [](const Run& r) { return r.connections_paced; }, "{:.0f}", "", nullptr},
      {"requests at the target per delivery", [](const Run& r) { return r.requests_per_delivery; }, "{:.4f}",
       "= 1", [](double v) { return v == 1.0; }},
      {fmt::format("round trip at {:g}/s, p50, ms", o.rate), [](const Run& r) { return r.p50; }, "{:.2f}", "",
       nullptr},
      {fmt::format("round trip at {:g}/s, p99, ms", o.rate), [](const Run& r) { return r.p99; }, "{:.2f}", "",
       nullptr},
      {"direct (raw kept-alive socket), p50, ms", [](const Run& r) { return r.direct_p50; }, "{:.2f}", "", nullptr},
      {"direct (raw kept-alive socket), p99, ms", [](const Run& r) { return r.direct_p99; }, "{:.2f}", "", nullptr},
      {"added over direct, p50, ms", [](const Run& r) { return r.p50 - r.direct_p50; }, "{:.2f}", "<= 0.6",
       [](double v) { return v <= 0.6; }},
      {"added over direct, p99, ms", [](const Run& r) { return r.p99 - r.direct_p99; }, "{:.2f}", "<= 1.5",
       [](double v) { return v <= 1.5; }},
      {"idle memory after the join, MiB", [](const Run& r) { return r.idle_mib; }, "{:.1f}", "<= 12",
       [](double v) { return v <= 12; }},
      {"peak memory, MiB", [](const Run& r) { return r.peak_mib; }, "{:.1f}", "<= 30",
       [](double v) { return v <= 30; }},
  };
  std::printf("\n%zu runs; each: a burst of %zu deliveries of about 2 KiB, then %zu at %g/s\n\n", runs.size(),
              o.deliveries, o.paced, o.rate);
  std::printf("| %-44s | %9s | %9s | %9s | %-9s | %-6s |\n", "figure", "min", "median", "max", "aim", "median");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(8, '-').c_str());
  for (const Row& row : rows) {
    std::vector<double> values;
    for (const Run& r : runs) values.push_back(row.value(r));
    std::sort(values.begin(), values.end());
    double median = values.size() % 2 == 1 ? values[values.size() / 2]
                                            : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    auto f = [&](double v) { return fmt::format(fmt::runtime(row.format), v); };
    std::string verdict = row.met ? (row.met(median) ? "met" : "MISSED") : "";
    std::printf("| %-44s | %9s | %9s | %9s | %-9s | %-6s |\n", row.name.c_str(), f(values.front()).c_str(),
                f(median).c_str(), f(values.back()).c_str(), row.aim.c_str(), verdict.c_str());
  }
  std::size_t strays = 0;
  for (const Run& r : runs) strays += r.strays;
  if (strays > 0) std::printf("\nanswers for no pending delivery (repeated or unknown): %zu\n", strays);
}

Options parse(int argc, char** argv) {
  Options o;
  const char* env_bin = std::getenv("MORVANTA_BIN");
  o.bin = env_bin != nullptr && *env_bin != '\0' ? env_bin
                                                 : (morvanta::test::repo_root() / "build/release/morvanta").string();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--bin") {
      o.bin = value();
    } else if (arg == "--runs") {
      o.runs = std::stoi(value());
    } else if (arg == "--deliveries") {
      o.deliveries = std::stoul(value());
    } else if (arg == "--paced") {
      o.paced = std::stoul(value());
    } else if (arg == "--rate") {
      o.rate = std::stod(value());
    } else if (arg == "--status") {
      o.status = std::stoi(value());
    } else {
      fail("usage: bench_relay [--bin PATH] [--runs N] [--deliveries N] [--paced N] [--rate PER_SECOND] "
           "[--status 200|204]");
    }
  }
  if (o.runs < 1 || o.deliveries < 1 || o.paced < 1 || o.rate <= 0) fail("counts and rate must be positive");
  if (o.status != 200 && o.status != 204) fail("the target answers 200 or 204");
  o.bin = fs::absolute(o.bin).string();
  if (::access(o.bin.c_str(), X_OK) != 0) fail("no morvanta binary at " + o.bin);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options options = parse(argc, argv);
  morvanta::test::TempDir dir;
  for (const char* sub : {"home", "config", "work"}) fs::create_directories(dir.path() / sub);
  std::ofstream(dir.path() / "body") << request_body;

  morvanta::test::TestService service;
  morvanta::test::ChildProcess target({"/usr/bin/node", (morvanta::test::repo_root() / "bench/relay_target.js").string(),
                                       std::to_string(options.status)},
                                      dir.path());
  World world{options, dir.path(), {}, service.url, std::stoi(target.read_line()), dir.path() / "body"};
  std::printf("morvanta: %s\ntarget answers: %d\n", options.bin.c_str(), options.status);

  std::vector<Run> runs;
  for (int i = 0; i < options.runs; ++i) {
    runs.push_back(run_once(world, i + 1));
    const Run& r = runs.back();
    std::printf("run %d: burst %.0f/s (h2load -c1 %.0f/s), CPU %.3f / %.3f ms, %.0f connections, "
                "p50 %.2f ms p99 %.2f ms (direct %.2f / %.2f), idle %.1f MiB peak %.1f MiB\n",
                i + 1, r.burst_rate, r.h2load_c1, r.cpu_burst_ms, r.cpu_paced_ms, r.connections_burst, r.p50, r.p99,
                r.direct_p50, r.direct_p99, r.idle_mib, r.peak_mib);
    std::fflush(stdout);
  }
  report(options, runs);
  return 0;
}
