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
#include <map>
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
#include "platform/thread_safety.hpp"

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

// Whether two answers are the same: the same addresses, in whatever order
// (a name server that rotates its answers gives them in turns).
bool same_addresses(const ResolvedEndpoints& one, const ResolvedEndpoints& other);

// What a lookup came to: its error, or the addresses.
struct LookedUp {
  boost::system::error_code error;
  ResolvedEndpoints endpoints;
  // The addresses are what an earlier lookup found (see KeptNames).
  bool kept = false;
};

// async_lookup_name given up at `deadline`: none when the deadline comes
// first (the lookup runs on, unseen). Cancelled, it gives operation_aborted.
boost::asio::awaitable<std::optional<LookedUp>> lookup_name_until(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

// What names resolved to, kept for a while, so that connections made to a
// name one after another need no lookup (and no thread) each, and so that
// a lookup that fails now and then costs nothing while a good answer is
// recent. By name alone: the addresses do not depend on the port. Safe
// from any thread.
class KeptNames {
 public:
  // An answer is used without a new lookup for `fresh_for`; after that the
  // name is looked up again, and the answer, up to `kept_for` old, stands in
  // for a lookup that fails.
  explicit KeptNames(std::chrono::milliseconds fresh_for = std::chrono::seconds(5),
                     std::chrono::milliseconds kept_for = std::chrono::seconds(60));

  // As lookup_name_until, through what is kept: the kept addresses while
  // they are fresh (no lookup), else a lookup's, which are kept, or the kept
  // ones when the lookup fails; `kept` says that they are not a lookup's of
  // now. An address literal needs no lookup.
  boost::asio::awaitable<std::optional<LookedUp>> look_up_until(
      std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

  // Sends `host` to be looked up again (none of its addresses took a
  // connection, so they may have changed): the next wait for it looks it
  // up, however fresh its answer, and what is kept still stands in for
  // that lookup if it fails.
  void look_up_again(const std::string& host);

 private:
  struct Kept {
    ResolvedEndpoints endpoints;
    std::chrono::steady_clock::time_point looked_up;
    bool stale = false;  // sent to be looked up again
  };

  void keep(std::string host, const ResolvedEndpoints& endpoints);

  const std::chrono::milliseconds fresh_for_;
  const std::chrono::milliseconds kept_for_;
  Mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_ GUARDED_BY(mutex_);
};

}  // namespace morvanta
