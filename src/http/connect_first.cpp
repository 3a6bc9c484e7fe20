#include "http/connect_first.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

#include "platform/cancellation.hpp"

namespace morvanta {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How much an attempt's failure tells of why no connection was made, from
// the least (connect_first.hpp).
enum class Telling { unreachable, time_out, failed, ours };

Telling telling(const error_code& ec) {
  namespace errc = boost::system::errc;
  if (is_local_shortage(ec)) return Telling::ours;
  for (const auto unreachable : {errc::network_unreachable, errc::host_unreachable, errc::network_down,
                                 errc::address_not_available, errc::address_family_not_supported,
                                 errc::timed_out}) {
    if (ec == unreachable) return Telling::unreachable;
  }
  return Telling::failed;
}

// The attempts in flight, shared with their handlers, which may run after
// the race is over (they then find no wakeup and their socket closed).
struct Race {
  std::vector<std::unique_ptr<tcp::socket>> sockets;  // by attempt
  std::size_t running = 0;
  std::size_t failures = 0;
  std::optional<std::size_t> winner;
  // The most telling failure so far.
  std::optional<error_code> failure;
  // The race's wait, while the race goes on: an attempt's end ends it.
  asio::steady_timer* wakeup = nullptr;

  void failed(const error_code& ec) {
    ++failures;
    if (!failure || telling(ec) > telling(*failure)) failure = ec;
  }
};

// On every way out of the race: no wait left to end, and the attempts that
// did not win closed.
class RaceEnd {
 public:
  explicit RaceEnd(Race& race) : race_(race) {}
  ~RaceEnd() {
    race_.wakeup = nullptr;
    for (auto& socket : race_.sockets) {
      error_code ignored;
      socket->close(ignored);
    }
  }
  RaceEnd(const RaceEnd&) = delete;
  RaceEnd& operator=(const RaceEnd&) = delete;

 private:
  Race& race_;
};

}  // namespace

ResolvedEndpoints attempt_order(const ResolvedEndpoints& endpoints) {
  if (endpoints.empty()) return {};
  const bool first_v6 = endpoints.front().address().is_v6();
  ResolvedEndpoints first, second;
  for (const auto& endpoint : endpoints) {
    (endpoint.address().is_v6() == first_v6 ? first : second).push_back(endpoint);
  }
  ResolvedEndpoints order;
  order.reserve(endpoints.size());
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < second.size()) order.push_back(second[i]);
  }
  return order;
}

bool is_local_shortage(const error_code& ec) noexcept {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory;
}

error_code open_tcp_socket(tcp::socket& socket, tcp protocol) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return error_code(errno, boost::system::system_category());
  error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

asio::awaitable<std::optional<error_code>> connect_first(tcp::socket& socket,
                                                         ResolvedEndpoints endpoints,
                                                         Clock::time_point deadline) {
  const auto executor = socket.get_executor();
  const ResolvedEndpoints order = attempt_order(endpoints);
  const auto race = std::make_shared<Race>();
  asio::steady_timer wakeup(executor);
  race->wakeup = &wakeup;
  const RaceEnd end(*race);

  // Starts the next address that a socket can be opened for.
  std::size_t next = 0;
  const auto start_next = [&] {
    while (next < order.size()) {
      const tcp::endpoint& endpoint = order[next++];
      auto attempt = std::make_unique<tcp::socket>(executor);
      if (const error_code opened = open_tcp_socket(*attempt, endpoint.protocol())) {
        race->failed(opened);
        continue;
      }
      const std::size_t index = race->sockets.size();
      race->sockets.push_back(std::move(attempt));
      ++race->running;
      race->sockets.back()->async_connect(endpoint, [race, index](const error_code& ec) {
        --race->running;
        if (!ec) {
          if (!race->winner) race->winner = index;
        } else if (race->wakeup) {  // not one the race's end closed
          race->failed(ec);
        }
        if (race->wakeup) race->wakeup->cancel();
      });
      return;
    }
  };

  std::size_t failures_seen = 0;
  auto next_start = Clock::now();
  for (;;) {
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
      co_return asio::error::operation_aborted;
    }
    if (race->winner) {
      socket = std::move(*race->sockets[*race->winner]);
      co_return error_code();
    }
    const auto now = Clock::now();
    const bool failed = race->failures != failures_seen;
    failures_seen = race->failures;
    if (next < order.size() && (now >= next_start || failed || race->running == 0)) {
      start_next();
      failures_seen = race->failures;  // those of sockets that could not be opened
      next_start = now + connect_attempt_delay;
      continue;
    }
    if (race->running == 0) {  // every address failed, or there was none
      co_return race->failure.value_or(asio::error::host_not_found);
    }
    if (now >= deadline) {
      if (race->failure && telling(*race->failure) > Telling::time_out) co_return race->failure;
      co_return std::nullopt;
    }
    wakeup.expires_at(next < order.size() ? std::min(next_start, deadline) : deadline);
    co_await wakeup.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace morvanta
