// A TCP connection to the first of a name's addresses that takes one, the
// addresses raced as libcurl races them (Happy Eyeballs, RFC 8305): an
// address whose connect hangs (a route that drops everything, a listener
// whose accept queue is full) holds up the next one by a short delay, not
// for the whole time left.
#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "http/name_lookup.hpp"

namespace morvanta {

// How long an attempt has before the next address is tried beside it.
inline constexpr std::chrono::milliseconds connect_attempt_delay{250};

// A failure that is ours, not the address's: no descriptor or no memory for
// a socket (EMFILE, ENFILE, ENOBUFS, ENOMEM). It says nothing about the
// name or its addresses.
bool is_local_shortage(const boost::system::error_code& ec) noexcept;

// Opens a TCP socket for `protocol` into `socket` (closed), not inherited
// by the programs we start (SOCK_CLOEXEC). A socket that cannot be opened
// gives the system's reason ("Too many open files").
boost::system::error_code open_tcp_socket(boost::asio::ip::tcp::socket& socket,
                                          boost::asio::ip::tcp protocol);

// The order in which connect_first tries `endpoints` (RFC 8305, section
// 4): the families take turns, the first address's family first, each
// family in the resolver's order.
ResolvedEndpoints attempt_order(const ResolvedEndpoints& endpoints);

// Connects `socket` (closed; its executor runs one handler at a time) to
// the first of `endpoints` that takes the connection. The addresses are
// tried in attempt_order; each starts `connect_attempt_delay` after the one before, or
// at once when an attempt fails, while the earlier ones go on trying. The
// first to connect is kept and the others closed. Each socket is opened as
// open_tcp_socket opens it, so one that cannot be opened counts as that
// address's failure with the system's reason (Asio's connect over a list
// reports that as operation_aborted, like a cancellation).
//
// Gives the error: none when connected; operation_aborted when the wait was
// cancelled (read from its cancellation state); when every address has
// failed, at once, the most telling of their failures; and when `deadline`
// comes with an attempt still under way, the most telling failure if it
// tells more than the time-out, else none. From the most telling down:
//  1. one of ours (is_local_shortage): that address was never really tried,
//     and the fix is here ("Too many open files");
//  2. what an address or its host gave: a refusal, a reset, a firewall's
//     EACCES or EPERM, and any failure not below;
//  3. the time-out: an attempt that hangs is most likely the target's own
//     address, going unanswered;
//  4. an address that cannot be reached from here (ENETUNREACH,
//     EHOSTUNREACH, ENETDOWN, EADDRNOTAVAIL, EAFNOSUPPORT, and the kernel's
//     own ETIMEDOUT), as a family the machine has no route for.
// Of failures alike, the first.
boost::asio::awaitable<std::optional<boost::system::error_code>> connect_first(
    boost::asio::ip::tcp::socket& socket, ResolvedEndpoints endpoints,
    std::chrono::steady_clock::time_point deadline);

}  // namespace morvanta
