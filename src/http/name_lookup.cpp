#include "http/name_lookup.hpp"
#include "http/name_lookup_testing.hpp"

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/cancellation.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::atomic<std::uint64_t> threads_started{0};

// A getaddrinfo result as Asio's resolver reports it.
error_code lookup_error(int code, int saved_errno) {
  switch (code) {
    case EAI_AGAIN:
      return asio::error::host_not_found_try_again;
    case EAI_BADFLAGS:
      return asio::error::invalid_argument;
    case EAI_FAIL:
      return asio::error::no_recovery;
    case EAI_FAMILY:
      return asio::error::address_family_not_supported;
    case EAI_MEMORY:
      return asio::error::no_memory;
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return asio::error::host_not_found;
    case EAI_SERVICE:
      return asio::error::service_not_found;
    case EAI_SOCKTYPE:
      return asio::error::socket_type_not_supported;
    default:  // EAI_SYSTEM
      return error_code(saved_errno, boost::system::system_category());
  }
}

// The blocking call, as Asio's resolver makes it: TCP, any family, only the
// families the machine has addresses of.
LookedUp blocking_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  const int saved_errno = errno;
  LookedUp result;
  if (code != 0) {
    result.error = lookup_error(code, saved_errno);
    return result;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    asio::ip::tcp::endpoint endpoint;
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > endpoint.capacity()) {
      continue;
    }
    std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
    endpoint.resize(a->ai_addrlen);
    result.endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  if (result.endpoints.empty()) result.error = asio::error::host_not_found;
  return result;
}

using Key = std::pair<std::string, std::uint16_t>;
using TakenLookup = detail::TakenWait<error_code, ResolvedEndpoints>;

// One caller waiting for a running lookup.
struct Waiter {
  detail::LookupHandler handler;
  detail::PendingWaits* registry;
  std::uint64_t registry_key;
};

// Every signal blocked on this thread while it lives, and the mask restored
// as it was when it goes, whatever happens in between.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// The lookups that run, with who waits for each. One for the process and
// never destroyed: a lookup thread may still finish while the program ends.
class Lookups {
 public:
  static Lookups& instance() {
    static Lookups* const lookups = new Lookups;
    return *lookups;
  }

  void start(std::string host, std::uint16_t port, detail::LookupHandler handler,
             asio::cancellation_slot slot, detail::PendingWaits& registry) {
    Key key(std::move(host), port);
    MutexLock lock(mutex_);
    const std::uint64_t id = next_id_++;
    const bool fresh = running_.insert(key).second;
    const std::uint64_t registry_key = registry.add([this, key, id] { drop(key, id); });
    waiters_[key].emplace(id, Waiter{std::move(handler), &registry, registry_key});
    if (slot.is_connected()) {
      slot.assign([this, key, id](asio::cancellation_type type) {
        if (type != asio::cancellation_type::none) cancel(key, id);
      });
    }
    if (!fresh) return;
    lock.unlock();
    start_thread(key);
  }

 private:
  Lookups() = default;

  // The lookup's thread, with every signal blocked: signals are for the
  // threads that wait for them. A thread that cannot start fails the lookup.
  void start_thread(const Key& key) {
    std::optional<error_code> failed;
    {
      const AllSignalsBlocked blocked;
      try {
        std::thread([this, key] { finish(key, blocking_lookup(key.first, key.second)); }).detach();
        threads_started.fetch_add(1, std::memory_order_relaxed);
      } catch (const std::system_error& e) {
        failed = error_code(e.code().value(), boost::system::system_category());
      } catch (const std::bad_alloc&) {
        failed = asio::error::no_memory;
      }
    }
    if (failed) finish(key, LookedUp{*failed, {}});
  }

  // From the lookup's thread: hands the result to every waiter whose
  // context is not shutting down (those are left for their drop).
  void finish(const Key& key, const LookedUp& result) {
    std::vector<TakenLookup> taken;
    {
      MutexLock lock(mutex_);
      running_.erase(key);
      auto found = waiters_.find(key);
      if (found == waiters_.end()) return;
      auto& of_key = found->second;
      for (auto waiter = of_key.begin(); waiter != of_key.end();) {
        if (auto one = take(waiter->second)) {
          taken.push_back(std::move(*one));
          waiter = of_key.erase(waiter);
        } else {
          ++waiter;
        }
      }
      if (of_key.empty()) waiters_.erase(found);
    }
    for (TakenLookup& waiter : taken) std::move(waiter).complete(result.error, result.endpoints);
  }

  // On the waiter's executor, from its cancellation slot.
  void cancel(const Key& key, std::uint64_t id) {
    std::optional<TakenLookup> taken;
    {
      MutexLock lock(mutex_);
      auto [of_key, waiter] = find(key, id);
      if (!waiter) return;
      taken = take(*waiter);
      if (taken) erase(of_key, id);
    }
    if (taken) std::move(*taken).complete(asio::error::operation_aborted, ResolvedEndpoints{});
  }

  // When the waiter's execution context shuts down: the handler goes
  // without running, outside the lock (it may hold a task whose end starts
  // or cancels other lookups).
  void drop(const Key& key, std::uint64_t id) {
    std::optional<Waiter> dropped;
    MutexLock lock(mutex_);
    auto [of_key, waiter] = find(key, id);
    if (!waiter) return;
    dropped.emplace(std::move(*waiter));
    erase(of_key, id);
    lock.unlock();
  }

  using OfKey = std::map<Key, std::map<std::uint64_t, Waiter>>::iterator;

  std::pair<OfKey, Waiter*> find(const Key& key, std::uint64_t id) REQUIRES(mutex_) {
    auto of_key = waiters_.find(key);
    if (of_key == waiters_.end()) return {of_key, nullptr};
    auto found = of_key->second.find(id);
    if (found == of_key->second.end()) return {of_key, nullptr};
    return {of_key, &found->second};
  }

  void erase(OfKey of_key, std::uint64_t id) REQUIRES(mutex_) {
    of_key->second.erase(id);
    if (of_key->second.empty()) waiters_.erase(of_key);
  }

  // The waiter's handler with its registration, unless its context is
  // shutting down.
  static std::optional<TakenLookup> take(Waiter& waiter) {
    auto handover = waiter.registry->take(waiter.registry_key);
    if (!handover) return std::nullopt;
    return TakenLookup(std::move(*handover), std::move(waiter.handler));
  }

  Mutex mutex_;
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 0;
  // A lookup is running while its name and port are here, waited for or not.
  std::set<Key> running_ GUARDED_BY(mutex_);
  // Who waits, by name and port: the waiters of a running lookup, and those
  // of one that has ended whose context is shutting down, until dropped.
  std::map<Key, std::map<std::uint64_t, Waiter>> waiters_ GUARDED_BY(mutex_);
};

}  // namespace

namespace detail {

void start_name_lookup(std::string host, std::uint16_t port, LookupHandler handler,
                       asio::cancellation_slot slot, PendingWaits& registry) {
  error_code not_literal;
  const auto address = asio::ip::make_address(host, not_literal);
  if (!not_literal) {
    std::move(handler)(error_code(), ResolvedEndpoints{asio::ip::tcp::endpoint(address, port)});
    return;
  }
  Lookups::instance().start(std::move(host), port, std::move(handler), slot, registry);
}

std::uint64_t name_lookup_threads_started() noexcept {
  return threads_started.load(std::memory_order_relaxed);
}

}  // namespace detail

asio::awaitable<std::optional<LookedUp>> lookup_name_until(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = co_await (async_lookup_name(std::move(host), port, use_tuple) ||
                         timer.async_wait(use_tuple));
  if (first.index() == 1) {
    // The deadline, unless the wait was cancelled (which ends the timer's
    // wait too).
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
      co_return LookedUp{asio::error::operation_aborted, {}};
    }
    co_return std::nullopt;
  }
  auto [error, endpoints] = std::get<0>(std::move(first));
  co_return LookedUp{error, std::move(endpoints)};
}

bool same_addresses(const ResolvedEndpoints& one, const ResolvedEndpoints& other) {
  ResolvedEndpoints a = one;
  ResolvedEndpoints b = other;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

namespace {

ResolvedEndpoints with_port(ResolvedEndpoints endpoints, std::uint16_t port) {
  for (auto& endpoint : endpoints) endpoint.port(port);
  return endpoints;
}

}  // namespace

KeptNames::KeptNames(std::chrono::milliseconds fresh_for, std::chrono::milliseconds kept_for)
    : fresh_for_(fresh_for), kept_for_(kept_for) {}

asio::awaitable<std::optional<LookedUp>> KeptNames::look_up_until(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  error_code not_literal;
  const auto address = asio::ip::make_address(host, not_literal);
  if (!not_literal) co_return LookedUp{{}, {asio::ip::tcp::endpoint(address, port)}};
  std::optional<Kept> kept;
  {
    MutexLock lock(mutex_);
    if (auto found = kept_.find(host); found != kept_.end()) kept = found->second;
  }
  if (kept) {
    const auto age = std::chrono::steady_clock::now() - kept->looked_up;
    if (age < fresh_for_ && !kept->stale) {
      co_return LookedUp{{}, with_port(std::move(kept->endpoints), port), true};
    }
    if (age >= kept_for_) kept.reset();
  }
  std::optional<LookedUp> looked_up = co_await lookup_name_until(host, port, deadline);
  if (!looked_up) co_return looked_up;
  if (!looked_up->error) {
    keep(std::move(host), looked_up->endpoints);
    co_return looked_up;
  }
  const bool cancelled = is_cancelled(co_await asio::this_coro::cancellation_state);
  if (kept && !cancelled) co_return LookedUp{{}, with_port(std::move(kept->endpoints), port), true};
  co_return looked_up;
}

void KeptNames::keep(std::string host, const ResolvedEndpoints& endpoints) {
  const auto now = std::chrono::steady_clock::now();
  MutexLock lock(mutex_);
  std::erase_if(kept_, [&](const auto& entry) { return now - entry.second.looked_up >= kept_for_; });
  kept_.insert_or_assign(std::move(host), Kept{endpoints, now, false});
}

void KeptNames::look_up_again(const std::string& host) {
  MutexLock lock(mutex_);
  if (auto found = kept_.find(host); found != kept_.end()) found->second.stale = true;
}

}  // namespace morvanta
