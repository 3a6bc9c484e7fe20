// The HTTP client for local targets against a keep-alive target in another
// process: N requests of 1.5 KiB, at most 64 in flight (as many as a relay
// session lets run), on one thread. For each client: requests per second,
// CPU per request (user + system of this process) and the connections the
// target accepted.
//
//   pool          the forward client (its own kept-alive connections)
//   curl-reuse    libcurl with its connection cache, as forwards went before
//   curl-fresh    libcurl with a connection per request (what forwards to
//                 https or proxied targets use)
//
// Usage: bench_forward [N] [runs]     (default 10000 requests, 5 runs)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "http/http_client.hpp"
#include "listen/forward_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace morvanta;

// With as_tuple an await hands back its error code instead of throwing, so the target's loops can
// end on an ordinary test of ec.
constexpr auto token = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t in_flight = 64;

// ---------------------------------------------------------------- target ---

std::atomic<std::size_t> accepted{0};

asio::awaitable<void> target_connection(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  // Kept outside the loop because a read may take in bytes of the next request; they wait here for
  // the following async_read.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(socket, buffer, request, token);
    if (ec) co_return;
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.body() = "ok";
    response.keep_alive(request.keep_alive());
    // Sets the Content-Length from the body. Without it the client could not tell where the answer
    // ends on a connection that stays open.
    response.prepare_payload();
    auto [wec, m] = co_await http::async_write(socket, response, token);
    if (wec || !request.keep_alive()) co_return;
  }
}

// Holds the acceptor by reference across awaits, so the acceptor must outlive this coroutine; in
// run_target it does, since that function never returns.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(token);
    if (ec) co_return;
    // Counted on the child's io thread and read and cleared on its main thread, hence the atomic.
    ++accepted;
    asio::co_spawn(acceptor.get_executor(), target_connection(std::move(socket)), asio::detached);
  }
}

// Reads a byte at a time so that nothing after the newline is taken from the pipe. End of file or
// an error ends the line too, so a closed pipe gives an empty string, which run_target takes as
// its signal to stop.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

void write_line(int fd, const std::string& line) {
  std::string text = line + "\n";
  // One write must take the whole line; a failed or short one ends the process with status 3, as
  // the other side would otherwise wait for a newline.
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
}

// The child: serves the target; each line on `control` is answered on
// `results` with the connections accepted since the last one.
[[noreturn]] void run_target(int control, int results) {
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(ctx, accept_loop(acceptor), asio::detached);
  // The acceptor's constructor has already bound and begun to listen, with port 0 letting the
  // kernel choose. The parent may therefore connect as soon as it reads this line, even before the
  // io thread runs.
  write_line(results, std::to_string(acceptor.local_endpoint().port()));
  std::thread io([&] { ctx.run(); });
  while (!read_line(control).empty()) write_line(results, std::to_string(accepted.exchange(0)));
  // Leaves without running destructors: io is still joinable, and destroying it would call
  // std::terminate.
  std::_Exit(0);
}

// ---------------------------------------------------------------- client ---

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  // Covers all threads of this process but not the forked target. For example, 1 s and 250000 us
  // of user time plus 0.5 s of system time give 1.75.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
  double per_second = 0;
  double cpu_ms = 0;  // per request
  std::size_t connections = 0;
  std::size_t failures = 0;
};

HttpRequest bench_request(const std::string& url) {
  return HttpRequest{.method = "POST",
                     .url = url,
                     .headers = {{"content-type", "application/octet-stream"}},
                     .body = std::string(1536, 'b'),
                     .bearer_token = std::nullopt};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  int control[2];
  int results[2];
  if (::pipe(control) != 0 || ::pipe(results) != 0) return 1;
  // Forked before this process has any io_context or thread. Each side then closes the pipe ends
  // it does not use; if the child kept control[1], it would never see end of file and the final
  // waitpid would hang.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(control[1]);
    ::close(results[0]);
    run_target(control[0], results[1]);
  }
  ::close(control[0]);
  ::close(results[1]);
  const std::string url = "http://127.0.0.1:" + read_line(results[0]) + "/hook";

  std::vector<std::pair<std::string, std::vector<Figures>>> table{
      {"pool", {}}, {"curl-reuse", {}}, {"curl-fresh", {}}};
  for (int r = 0; r < runs; ++r) {
    // The clients take turns within a run, so a slow spell of the machine is less likely to fall
    // on one of them alone.
    for (auto& [name, figures] : table) {
      Figures f;
      // Declared before pool and curl, so it is destroyed after the clients that use its executor.
      asio::io_context ctx;
      const Url parsed = Url::parse(url);
      std::size_t next = 0;
      std::size_t failures = 0;
      std::function<asio::awaitable<HttpResponse>()> send;
      std::optional<listen::ForwardClient> pool;
      std::optional<HttpClient> curl;
      if (name == "pool") {
        pool.emplace(ctx.get_executor(), listen::ForwardSettings{.proxies = {}});
        send = [&] {
          HttpRequest request = bench_request(url);
          return pool->send(listen::forward_request(parsed, std::move(request.method),
                                                    std::move(request.headers), std::move(*request.body)));
        };
      } else {
        // The two curl variants differ only in reuse_connections.
        curl.emplace(ctx.get_executor(),
                     HttpSettings{.user_agent = {},
                                  .timeout = listen::forward_timeout,
                                  .redirects = RedirectPolicy::none,
                                  .max_body = listen::forward_body_limit,
                                  .reuse_connections = name == "curl-reuse",
                                  .default_accept = false,
                                  .path_as_is = true});
        send = [&] { return curl->send(bench_request(url)); };
      }
      // The coroutines use this lambda's captures by reference, so the lambda and the locals must
      // live until ctx.run() returns.
      auto worker = [&]() -> asio::awaitable<void> {
        while (next < count) {
          // Claimed before the await. With one thread, no other worker can run between the test
          // and this step, so the 64 workers start exactly count requests without a lock.
          ++next;
          try {
            HttpResponse response = co_await send();
            if (response.status != 200) ++failures;
          } catch (const std::exception&) {
            // A failed request is counted and not retried. If the exception left the coroutine,
            // this worker would end and fewer requests would be in flight.
            ++failures;
          }
        }
      };
      // Both clocks start after the client is built, so its set-up is not measured.
      const double cpu = cpu_seconds();
      const auto start = Clock::now();
      for (std::size_t i = 0; i < in_flight; ++i) asio::co_spawn(ctx, worker(), asio::detached);
      ctx.run();
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      f.per_second = static_cast<double>(count) / wall;
      // Half a second of CPU over 10000 requests gives 0.05 ms. This is read before the resets
      // below, which keeps the client's teardown out of the figure.
      f.cpu_ms = (cpu_seconds() - cpu) * 1000 / static_cast<double>(count);
      pool.reset();
      curl.reset();
      // Any text but an empty line will do, as an empty one stops the child. The child's
      // exchange(0) also clears the counter for the next client.
      write_line(control[1], "count");
      f.connections = std::stoul(read_line(results[0]));
      f.failures = failures;
      figures.push_back(f);
    }
  }
  ::close(control[1]);
  ::waitpid(child, nullptr, 0);

  // Takes a copy to sort and needs at least one value. Five runs give index 2, the true middle;
  // four also give index 2, the upper of the two middle values.
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return fmt::format("{:.4g} / {:.4g} / {:.4g}", v.front(), v[v.size() / 2], v.back());
  };
  fmt::print("{} requests of 1.5 KiB, {} in flight, one thread; min / median / max of {} runs\n",
             count, in_flight, runs);
  fmt::print("{:<12} {:>28} {:>28} {:>22} {:>9}\n", "client", "requests/s", "CPU ms/request",
             "target connections", "failed");
  for (const auto& [name, figures] : table) {
    // Each column is sorted by itself, so the figures that line up in a row may come from
    // different runs.
    std::vector<double> rate, cpu, conns, failed;
    for (const auto& f : figures) {
      rate.push_back(f.per_second);
      cpu.push_back(f.cpu_ms);
      conns.push_back(static_cast<double>(f.connections));
      failed.push_back(static_cast<double>(f.failures));
    }
    fmt::print("{:<12} {:>28} {:>28} {:>22} {:>9}\n", name, stats(rate), stats(cpu), stats(conns),
               stats(failed));
  }
  return 0;
}
