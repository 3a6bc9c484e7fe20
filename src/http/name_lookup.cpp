#include "http/name_lookup.hpp"

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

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

struct LookupResult {
  error_code error;
  ResolvedEndpoints endpoints;
};

// The blocking call, as Asio's resolver makes it: TCP, any family, only the
// families the machine has addresses of.
LookupResult blocking_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  const int saved_errno = errno;
  LookupResult result;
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

// One caller waiting for a running lookup.
struct Waiter {
  detail::LookupHandler handler;
  detail::PendingWaits* registry;
  std::uint64_t registry_key;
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
    auto [running, fresh] = running_.try_emplace(key);
    const std::uint64_t registry_key = registry.add([this, key, id] { drop(key, id); });
    running->second.emplace(id, Waiter{std::move(handler), &registry, registry_key});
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
  // threads that wait for them.
  void start_thread(const Key& key) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      std::thread([this, key] { finish(key, blocking_lookup(key.first, key.second)); }).detach();
      threads_started.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::system_error& e) {
      finish(key, LookupResult{e.code(), {}});
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // From the lookup's thread: hands the result to every waiter. The
  // handlers are posted with the lock held, so that a context that shuts
  // down meanwhile either has the handler queued already or drops it first.
  void finish(const Key& key, const LookupResult& result) {
    MutexLock lock(mutex_);
    auto found = running_.find(key);
    if (found == running_.end()) return;
    std::map<std::uint64_t, Waiter> waiters = std::move(found->second);
    running_.erase(found);
    for (auto& [id, waiter] : waiters) {
      waiter.registry->remove(waiter.registry_key);
      std::move(waiter.handler)(result.error, result.endpoints);
    }
  }

  // On the waiter's executor, from its cancellation slot.
  void cancel(const Key& key, std::uint64_t id) {
    MutexLock lock(mutex_);
    std::optional<Waiter> waiter = take(key, id);
    if (!waiter) return;
    waiter->registry->remove(waiter->registry_key);
    std::move(waiter->handler)(asio::error::operation_aborted, ResolvedEndpoints{});
  }

  // When the waiter's execution context shuts down: the handler goes
  // without running, outside the lock (it may hold a task whose end starts
  // or cancels other lookups).
  void drop(const Key& key, std::uint64_t id) {
    std::optional<Waiter> waiter;
    MutexLock lock(mutex_);
    waiter = take(key, id);
    lock.unlock();
  }

  std::optional<Waiter> take(const Key& key, std::uint64_t id) REQUIRES(mutex_) {
    auto running = running_.find(key);
    if (running == running_.end()) return std::nullopt;
    auto found = running->second.find(id);
    if (found == running->second.end()) return std::nullopt;
    std::optional<Waiter> waiter(std::move(found->second));
    running->second.erase(found);
    return waiter;
  }

  Mutex mutex_;
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 0;
  // A lookup is running while its name and port are here, waited for or not.
  std::map<Key, std::map<std::uint64_t, Waiter>> running_ GUARDED_BY(mutex_);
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

}  // namespace detail

std::uint64_t name_lookup_threads_started() noexcept {
  return threads_started.load(std::memory_order_relaxed);
}

}  // namespace morvanta
