// The live view under a burst of deliveries, on a pseudo-terminal.
//
// A child process runs `live_view_loop` with its standard input and output
// on a pseudo-terminal while a thread of its own queues MORVANTA_REPORTS
// (default 10,000) delivery reports as fast as it can, as the relay would.
// The parent reads the screen output as it comes and, during the burst,
// presses "/" and Esc in turn, timing each press until the frame that
// answers it reaches the terminal. At the end it presses q; the child
// reports the frames drawn, the loop's turns, the reports taken and its
// memory.
//
//   build/bench/bench_live_view
//   MORVANTA_FILTER=paid build/bench/bench_live_view   (with free filter words)
//   MORVANTA_BODY_MB=5 build/bench/bench_live_view     (a large body selected)
//
// No API server is needed: page and event loads fail at once against a
// closed port and show as errors, as they would offline. With
// MORVANTA_BODY_MB, a small server of the bench's own answers every event
// load with an event whose body is a JSON text of that many megabytes; the
// presses start once the selected event's body shows.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/api_client.hpp"
#include "client/server_config.hpp"
#include "json/json.hpp"
#include "records/events.hpp"
#include "listen/setup.hpp"
#include "platform/unbounded_channel.hpp"
#include "live/live_loop_stats.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace morvanta;

std::size_t report_count() {
  const char* text = std::getenv("MORVANTA_REPORTS");
  return text != nullptr ? std::strtoul(text, nullptr, 10) : 10'000;
}

std::size_t body_megabytes() {
  const char* text = std::getenv("MORVANTA_BODY_MB");
  return text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
}

// A JSON text of about `bytes` bytes: an array of small objects.
std::string large_json(std::size_t bytes) {
  std::string text = "[";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i != 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"item number )" + std::to_string(i) +
            R"(","tags":["a","b"],"paid":true})";
  }
  return text + "]";
}

// Answers every request on 127.0.0.1 with the same event, one connection at
// a time, until the process ends.
class EventServer {
 public:
  explicit EventServer(std::size_t body_bytes) {
    records::Event event;
    event.summary.id = "evt_0";
    event.summary.source_id = "src_1";
    event.summary.received_at = json::Timestamp::now();
    event.summary.method = "POST";
    event.summary.target = "/hook";
    event.headers = {{"Content-Type", "application/json"}};
    event.body.text = large_json(body_bytes);
    const std::string body = encode_json(event);
    answer_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      // The request: read up to the end of its head; loads have no body.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t done = 0;
      while (done < answer_.size()) {
        const ssize_t n = ::write(client, answer_.data() + done, answer_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }
  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

std::string status_line(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line;
  }
  return std::string(key) + " ?";
}

listen::ListenContext context() {
  listen::ListenContext c;
  c.scope.project.id = "prj_bench";
  c.scope.project.name = "Bench";
  c.scope.environment = "dev";
  c.scope.environment_id = "env_dev";
  c.destination.id = "dst_cli";
  records::Source source;
  source.id = "src_1";
  source.name = "orders";
  c.sources.push_back(source);
  c.targets.push_back(listen::Target{Url::parse("http://127.0.0.1:9/"), {}, {}});
  return c;
}

listen::RelayReport delivery(std::size_t i) {
  listen::DeliveryReport report;
  report.event_id = "evt_" + std::to_string(i);
  report.source_id = "src_1";
  report.event_type = i % 2 ? "order.paid" : "order.created";
  report.outcomes.push_back(listen::TargetOutcome{
      Url::parse("http://127.0.0.1:9/"),
      listen::AnsweredOutcome{200, std::chrono::microseconds(800 + i % 300)}});
  return listen::RelayReport{listen::RelayReport::Handled{std::move(report)}};
}

// The child: the view on the terminal, the burst from a thread; the figures
// on `out`.
int run_view(int out) {
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  asio::thread_pool pool(4);
  auto [sender, receiver] = make_unbounded_channel<listen::RelayReport>();
  const listen::ListenContext ctx = context();
  std::optional<EventServer> server;
  std::string api = "http://127.0.0.1:9";
  if (const std::size_t mb = body_megabytes(); mb > 0) {
    server.emplace(mb * 1024 * 1024);
    api = "http://127.0.0.1:" + std::to_string(server->port());
  }
  ApiClient client(pool.get_executor(), server_config(api), "tok_bench");
  live::LiveViewStats stats;
  auto done = asio::co_spawn(pool, live::live_view_loop(client, ctx, std::move(receiver), &stats),
                             asio::use_future);
  std::thread burst([&, sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sender.send(listen::RelayReport{listen::RelayReport::Connected{}});
    // Ten reports a millisecond: the whole burst lasts a second.
    const auto start = Clock::now();
    const std::size_t total = report_count();
    for (std::size_t i = 0; i < total; ++i) {
      if (i % 10 == 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(i / 10));
      sender.send(delivery(i));
    }
    const auto queued = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (stats.reports.load() < total + 1 &&
           Clock::now() - start < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto taken = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    dprintf(out, "queued %zu reports over %.1f ms; the view had taken them all after %.1f ms\n",
            total, queued, taken);
    // Keep the queue open until the view ends.
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
  });
  try {
    done.get();
  } catch (const std::exception& e) {
    dprintf(out, "view failed: %s\n", e.what());
  }
  burst.join();
  dprintf(out, "frames drawn %llu (%.2f ms each), loop turns %llu, reports taken %llu\n",
          static_cast<unsigned long long>(stats.frames.load()),
          static_cast<double>(stats.drawing_us.load()) / 1000.0 /
              static_cast<double>(std::max<std::uint64_t>(stats.frames.load(), 1)),
          static_cast<unsigned long long>(stats.turns.load()),
          static_cast<unsigned long long>(stats.reports.load()));
  dprintf(out, "%s\n%s\n", status_line("VmHWM").c_str(), status_line("VmRSS").c_str());
  pool.join();
  return 0;
}

// Everything the child writes to the terminal, kept as it comes.
class Screen {
 public:
  explicit Screen(int master) : master_(master), reader_([this] { read(); }) {}
  ~Screen() {
    stop_ = true;
    reader_.join();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return text_.size();
  }
  // Waits until `what` appears after byte `from`; the time it took, or -1.
  double wait_for(const std::string& what, std::size_t from, Clock::time_point since,
                  std::chrono::seconds limit = std::chrono::seconds(10)) {
    while (Clock::now() - since < limit) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(what, from) != std::string::npos) {
          return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }

 private:
  void read() {
    char buffer[65536];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

void press(int master, const char* keys) { (void)!::write(master, keys, std::strlen(keys)); }

}  // namespace

int main() {
  int master = -1;
  int slave = -1;
  winsize size{30, 120, 0, 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    return 1;
  }
  int figures[2];
  if (::pipe(figures) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    ::close(figures[0]);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::_exit(run_view(figures[1]));
  }
  ::close(slave);
  ::close(figures[1]);
  Screen screen(master);

  if (screen.wait_for("q quit", 0, Clock::now(), std::chrono::seconds(10)) < 0) {
    std::fprintf(stderr, "the view did not start\n");
    ::kill(pid, SIGKILL);
    return 1;
  }
  // With MORVANTA_FILTER, that filter text is applied before the burst.
  if (const char* filter = std::getenv("MORVANTA_FILTER"); filter != nullptr && *filter != '\0') {
    const std::size_t from = screen.size();
    press(master, "/");
    press(master, filter);
    press(master, "\r");
    screen.wait_for("/ filter (", from, Clock::now());
  }
  // With a large body, the presses wait until the selected event's body
  // shows (it is the first event of the burst, and stays selected).
  if (body_megabytes() > 0) {
    const double shown = screen.wait_for("Body", 0, Clock::now(), std::chrono::seconds(60));
    std::printf("the selected event's %zu MB body showed after %.1f ms\n", body_megabytes(), shown);
  }
  // Key presses while the burst runs: "/" opens the filter line, Esc closes it.
  // (Esc is only taken as Esc after the terminal's escape delay of 25 ms,
  // so it is timed apart.)
  std::vector<double> delays;
  std::vector<double> esc_delays;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the burst starts
  const auto end = Clock::now() + std::chrono::milliseconds(1000);
  while (Clock::now() < end) {
    std::size_t from = screen.size();
    auto at = Clock::now();
    press(master, "/");
    delays.push_back(screen.wait_for("Enter to apply", from, at));
    from = screen.size();
    at = Clock::now();
    press(master, "\x1b");
    esc_delays.push_back(screen.wait_for("q quit", from, at));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  press(master, "q");
  int status = 0;
  ::waitpid(pid, &status, 0);

  const auto report = [](const char* what, std::vector<double> d) {
    std::sort(d.begin(), d.end());
    const auto pct = [&](double p) {
      return d.empty() ? -1.0 : d[static_cast<std::size_t>(p * static_cast<double>(d.size() - 1))];
    };
    std::printf("%s during the burst, %zu presses: delay to their frame median %.1f ms, "
                "p90 %.1f ms, max %.1f ms\n",
                what, d.size(), pct(0.5), pct(0.9), pct(1.0));
  };
  report("\"/\"", delays);
  report("Esc", esc_delays);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(figures[0], buffer, sizeof buffer)) > 0) {
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
  }
  return 0;
}
