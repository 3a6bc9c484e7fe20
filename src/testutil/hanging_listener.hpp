// For tests only: an IPv6 loopback address whose connects hang, beside an
// IPv4 one on the same port that takes connections or refuses them.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace morvanta::test {

// A listener on [::1] whose accept queue is full: the kernel drops the SYN
// of every further connect, which hangs, as to an address whose route drops
// everything. Beside it, on the same port, 127.0.0.1 takes connections, or,
// with `v4_takes` false, is held without listening, so that a connect there
// is refused.
class HangingV6 {
 public:
  explicit HangingV6(boost::asio::io_context& ctx, bool v4_takes = true)
      : v6_(ctx), v4_(ctx), filler_(ctx), v4_takes_(v4_takes) {
    using namespace std::chrono_literals;
    for (int tries = 0; tries < 20 && !available_; ++tries) available_ = listen();
    if (!available_) return;
    // Backlog 0 holds one connection: once the kernel counts it, the queue
    // is full.
    filler_.connect(v6_.local_endpoint());
    const auto until = std::chrono::steady_clock::now() + 5s;
    tcp_info info{};
    socklen_t size = sizeof info;
    while (std::chrono::steady_clock::now() < until) {
      if (::getsockopt(v6_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
          info.tcpi_unacked > info.tcpi_sacked) {
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    available_ = false;
  }

  bool available() const { return available_; }
  std::uint16_t port() const { return v6_.local_endpoint().port(); }

 private:
  using tcp = boost::asio::ip::tcp;

  bool listen() {
    boost::system::error_code ec;
    v6_.close(ec);
    v4_.close(ec);
    v6_.open(tcp::v6(), ec);
    if (!ec) v6_.bind({boost::asio::ip::make_address("::1"), 0}, ec);
    if (!ec) v6_.listen(0, ec);
    if (!ec) v4_.open(tcp::v4(), ec);
    if (!ec) v4_.bind({boost::asio::ip::make_address("127.0.0.1"), v6_.local_endpoint().port()}, ec);
    if (!ec && v4_takes_) v4_.listen(boost::asio::socket_base::max_listen_connections, ec);
    return !ec;
  }

  tcp::acceptor v6_;
  tcp::acceptor v4_;
  tcp::socket filler_;
  bool v4_takes_;
  bool available_ = false;
};

}  // namespace morvanta::test
