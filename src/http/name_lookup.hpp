// Name lookups that never block their caller, and that nothing waits for.
//
// The system's resolver (getaddrinfo) blocks for as long as the name
// servers take to answer, for ever when they do not, and nothing can cut a
// call short. So each lookup runs on a thread of its own that is detached:
// whoever asked may stop waiting (a cancellation, a time-out, the end of its
// loop) and go on at once, or end the program, while the thread finishes its
// call unseen, hands the result to whoever still waits and ends. This is the
// one kind of thread the program detaches; it touches nothing but its own
// name and a table of running lookups that is never destroyed, and the
// waiters it completes are registered with their execution context, which
// drops them when it shuts down (as the queues of unbounded_channel.hpp do).
//
// Why not the alternatives:
// - Asio's resolver runs its lookups on a hidden thread of the io_context
//   that the context joins when it goes: the end of a loop then waits for
//   the lookup.
// - glibc's getaddrinfo_a runs lookups on glibc's own threads (as detached
//   as ours) but reports through a signal, a thread started for the purpose
//   or polling, and within glibc it calls the resolver past the symbol a
//   stand-in library can replace, which leaves no way to test a lookup that
//   hangs.
// - libcurl's threaded resolver joins its thread when a transfer is removed
//   (unless told otherwise, see http_client.cpp).
//
// Lookups of the same name and port while one runs share its thread and
// its result, so a name that hangs costs one thread, however many wait.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include "platform/unbounded_channel.hpp"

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

// Lookup threads started so far (for tests).
std::uint64_t name_lookup_threads_started() noexcept;

}  // namespace morvanta
