// Name lookups that never block their caller, and that nothing waits for.
//
// Each lookup runs the system's resolver on a thread of its own that is
// detached, the one kind of thread the program detaches: a waiter may give
// up (a cancellation, a deadline, the end of its loop) and go on at once, or
// end the program, while the lookup finishes unseen. The thread touches
// nothing but its own name and a table of lookups that is never destroyed;
// its waiters are completed by the rule of platform/pending_waits.hpp.
// Lookups of the same name and port while one runs share its thread and its
// result, so a name that hangs costs one thread, however many wait. (Why
// not Asio's resolver and the others: README.md, "Design notes".)
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include "platform/pending_waits.hpp"

namespace morvanta {

using ResolvedEndpoints = std::vector<boost::asio::ip::tcp::endpoint>;

namespace detail {

using LookupHandler =
    boost::asio::any_completion_handler<void(boost::system::error_code, ResolvedEndpoints)>;

// `handler` completes by a post to its own executor, never inline.
void start_name_lookup(std::string host, std::uint16_t port, LookupHandler handler,
                       boost::asio::cancellation_slot slot, PendingWaits& registry);

}  // namespace detail

// Looks up the addresses of `host` (a name, or an address literal, which
// needs no lookup; an IPv6 address without brackets) for TCP `port`, in the
// resolver's order. Completes with (error_code, addresses): a failure of the
// lookup has Asio's netdb and addrinfo errors (host_not_found, ...), as
// Asio's resolver gives them. Cancellation (through the handler's
// cancellation slot) completes at once with operation_aborted; the lookup
// itself runs on, unseen.
template <class CompletionToken>
auto async_lookup_name(std::string host, std::uint16_t port, CompletionToken&& token) {
  using Signature = void(boost::system::error_code, ResolvedEndpoints);
  return boost::asio::async_initiate<CompletionToken, Signature>(
      [](auto handler, std::string host, std::uint16_t port) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto& registry = detail::PendingWaits::of(
            boost::asio::get_associated_executor(handler, boost::asio::system_executor()));
        detail::start_name_lookup(
            std::move(host), port,
            detail::posting_handler<boost::system::error_code, ResolvedEndpoints>(std::move(handler)),
            slot, registry);
      },
      token, std::move(host), port);
}

// What a lookup came to: its error, or the addresses.
struct LookedUp {
  boost::system::error_code error;
  ResolvedEndpoints endpoints;
};

// async_lookup_name given up at `deadline`: none when the deadline comes
// first (the lookup runs on, unseen). Cancelled, it gives operation_aborted.
boost::asio::awaitable<std::optional<LookedUp>> lookup_name_until(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace morvanta
