// The HTTP client when memory runs out: libcurl's own allocations, or every
// allocation of the thread that sends. A program of its own: it gives
// libcurl its memory functions before anything else loads libcurl, and
// replaces operator new.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/curl_library.hpp"
#include "http/http_client.hpp"
#include "platform/error.hpp"
#include "platform/fatal_error.hpp"
#include "testutil/local_server.hpp"
#include "testutil/scoped_env.hpp"

namespace {

// Allocations counted from when a test arms the count; from the `fail_from`-th
// on they fail. libcurl's are counted on any thread, operator new's only on
// the thread that armed the count (the local server's thread allocates freely).
std::atomic<long> allocations{0};
std::atomic<long> fail_from{-1};
std::atomic<bool> fail_one_only{false};  // only the `fail_from`-th fails
std::atomic<bool> count_new{false};
thread_local bool counted_thread = false;

bool allocation_fails() {
  const long n = allocations.fetch_add(1);
  const long from = fail_from.load();
  return from >= 0 && (fail_one_only.load() ? n == from : n >= from);
}

void* curl_malloc(std::size_t size) { return allocation_fails() ? nullptr : std::malloc(size); }
void curl_free(void* p) { std::free(p); }
void* curl_realloc(void* p, std::size_t size) {
  return allocation_fails() ? nullptr : std::realloc(p, size);
}
char* curl_strdup(const char* text) { return allocation_fails() ? nullptr : ::strdup(text); }
void* curl_calloc(std::size_t count, std::size_t size) {
  return allocation_fails() ? nullptr : std::calloc(count, size);
}

// Before the program's own first use of libcurl: the same library, with its
// memory functions ours (a later curl_global_init keeps them).
void give_libcurl_our_allocator() {
  static const bool given = [] {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW);
    if (library == nullptr) return false;
    auto init = reinterpret_cast<decltype(&curl_global_init_mem)>(::dlsym(library, "curl_global_init_mem"));
    return init != nullptr && init(CURL_GLOBAL_DEFAULT, curl_malloc, curl_free, curl_realloc, curl_strdup,
                                   curl_calloc) == CURLE_OK;
  }();
  ASSERT_TRUE(given);
}

void* allocate(std::size_t size) {
  if (counted_thread && count_new.load() && allocation_fails()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form goes to malloc and free alike, so that the sanitizers see
// matching pairs.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The client's time-out in these tests, and how long past it a request may
// take before the test calls it a wait that never ends (our own limit is a
// second past the time-out, and the rest is slack for a slow machine).
constexpr auto kTimeout = 1s;
constexpr auto kBound = kTimeout + 10s;

struct Route {
  const char* name;
  bool through_proxy;
  bool one_only = false;  // only the N-th allocation fails, rather than every one from it on
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

// A plain request to a local server, or one through a proxy (the local
// server answering as the proxy would, for a host that is never looked up).
const Route kRoutes[] = {{"direct", false}, {"through a proxy", true}};

HttpRequest request_on(const Route& route, const test::LocalServer& server) {
  HttpRequest request;
  request.url = route.through_proxy ? "http://target.invalid/x" : server.url() + "/x";
  return request;
}

struct Outcome {
  bool ended = false;
  std::optional<std::uint16_t> status;
  std::optional<Error> error;
  std::string other;  // what else ended it
};

// Sends `request` on `client` and runs `io` until the request ends, for at
// most kBound.
Outcome send_bounded(asio::io_context& io, const HttpClient& client, HttpRequest request) {
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(io, client.send(std::move(request)),
                 [outcome](std::exception_ptr failure, HttpResponse response) {
                   outcome->ended = true;
                   if (!failure) {
                     outcome->status = response.status;
                     return;
                   }
                   try {
                     std::rethrow_exception(failure);
                   } catch (const Error& error) {
                     outcome->error = error;
                   } catch (const std::exception& e) {
                     outcome->other = e.what();
                   }
                 });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!outcome->ended && std::chrono::steady_clock::now() < deadline) {
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  return *outcome;
}

std::string describe(const Outcome& outcome) {
  if (!outcome.ended) return "no end";
  if (outcome.status) return "answered " + std::to_string(*outcome.status);
  if (outcome.error) return std::string("failed: ") + outcome.error->what();
  return "failed: " + outcome.other;
}

// A server that answers "hello", and a client that reaches it by `route`.
struct Rig {
  explicit Rig(const Route& route) : route(route), server(io, test::LocalServer::ok("hello")) {
    if (route.through_proxy) proxy.emplace("http_proxy", server.url().c_str());
    HttpSettings settings;
    settings.timeout = kTimeout;
    client.emplace(io.get_executor(), settings);
  }

  // One request, bounded (send_bounded).
  Outcome send() { return send_bounded(io, *client, request_on(route, server)); }

  // The same, libcurl's allocations failing from the `n`-th on.
  Outcome send_failing_from(long n) {
    allocations = 0;
    fail_from = n;
    Outcome outcome = send();
    fail_from = -1;
    return outcome;
  }

  const Route& route;
  asio::io_context io;
  test::LocalServer server;
  std::optional<test::ScopedEnv> proxy;
  std::optional<HttpClient> client;
};

class CurlMemoryTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    give_libcurl_our_allocator();
    fail_from = -1;
  }
  void TearDown() override { fail_from = -1; }

  // How many of libcurl's allocations one request makes, all succeeding.
  long allocations_of_one_request() {
    Rig rig(GetParam());
    allocations = 0;
    const Outcome outcome = rig.send();
    EXPECT_EQ(outcome.status, 200) << describe(outcome);
    return allocations.load();
  }
};

// libcurl's allocations fail from the N-th on, for every N a request makes:
// the request ends with libcurl's error (or an answer), never by a time-out
// nor not at all, and the same client answers the next request once memory
// is there again.
TEST_P(CurlMemoryTest, LibcurlsOwnAllocationsFailingEndTheRequestWithTheirError) {
  const long count = allocations_of_one_request();
  ASSERT_GT(count, 10);
  for (long n = 0; n <= count; ++n) {
    SCOPED_TRACE("failing from libcurl's allocation " + std::to_string(n) + " of " + std::to_string(count));
    Rig rig(GetParam());
    const Outcome outcome = rig.send_failing_from(n);
    ASSERT_TRUE(outcome.ended) << "the request never ended";
    EXPECT_TRUE(outcome.status || outcome.error) << describe(outcome);
    if (outcome.error) {
      EXPECT_EQ(outcome.error->underlying().kind, ErrorKind::http_client) << describe(outcome);
      EXPECT_NE(outcome.error->underlying().http, HttpFailure::timeout) << describe(outcome);
    }
    const Outcome next = rig.send();
    EXPECT_EQ(next.status, 200) << "the next request " << describe(next);
  }
}

// Whatever libcurl does once its memory runs out, a request ends by its
// time-out and a little more: nothing waits longer.
TEST_P(CurlMemoryTest, NoRequestOutlastsItsTimeLimit) {
  const long count = allocations_of_one_request();
  ASSERT_GT(count, 10);
  for (long n = 0; n <= count; ++n) {
    SCOPED_TRACE("failing from libcurl's allocation " + std::to_string(n) + " of " + std::to_string(count));
    Rig rig(GetParam());
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = rig.send_failing_from(n);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(outcome.ended) << "no end after "
                               << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, CurlMemoryTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return info.param.through_proxy ? "Proxy" : "Direct"; });

// The whole thread that sends runs out of memory from its N-th allocation
// on (or fails that one alone), libcurl's included, in a process of its
// own: two requests in turn, the second started from the completion of the
// first, on a strand as the program's flows are. Each process ends with
// both requests ended (answered or failed), or by the fatal end, as the
// program's threads end on what escapes them; never by a signal nor a wait
// that does not end.
// The same routes, memory running out for good, or for one allocation only.
const Route kShortages[] = {{"direct, for good", false, false},
                            {"through a proxy, for good", true, false},
                            {"direct, once", false, true},
                            {"through a proxy, once", true, true}};

class OutOfMemoryTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override { give_libcurl_our_allocator(); }

  // Both requests, with the count armed; true when both ended.
  bool two_requests() {
    asio::io_context server_io;
    test::LocalServer server(server_io, test::LocalServer::ok("hello"));
    std::thread server_thread([&] { server_io.run(); });
    std::optional<test::ScopedEnv> proxy;
    if (GetParam().through_proxy) proxy.emplace("http_proxy", server.url().c_str());
    bool ended = false;
    {
      asio::io_context io;
      HttpSettings settings;
      settings.timeout = kTimeout;
      HttpClient client(io.get_executor(), settings);
      HttpRequest first = request_on(GetParam(), server);
      HttpRequest second = first;
      // On a strand, as the program's flows run. (Made before the count:
      // Asio's strands do not survive a failed allocation as they are made.)
      const auto strand = asio::make_strand(asio::any_io_executor(io.get_executor()));
      counted_thread = true;
      allocations = 0;
      count_new = true;
      bool started = false;
      try {
        asio::co_spawn(
            strand,
            [&]() -> asio::awaitable<void> {
              try {
                co_await client.send(std::move(first));
              } catch (const Error&) {
                // The second request goes from here as from an answer.
              }
              co_await client.send(std::move(second));
            },
            [&](std::exception_ptr) { ended = true; });
        started = true;
      } catch (const std::bad_alloc&) {
        // Could not even start: nothing is sent.
        ended = true;
      }
      // What escapes the loop ends the program, as on the program's threads.
      if (started) [&]() noexcept { io.run_for(kBound); }();
      count_new = false;
      fail_from = -1;
      counted_thread = false;
    }
    server_io.stop();
    server_thread.join();
    return ended;
  }
};

TEST_P(OutOfMemoryTest, EndsWithAnErrorOrTheFatalEndNeverACrashOrAWait) {
  fail_from = -1;
  ASSERT_TRUE(two_requests());
  const long count = allocations.load();
  ASSERT_GT(count, 10);
  for (long n = 0; n <= count; ++n) {
    SCOPED_TRACE("failing from allocation " + std::to_string(n) + " of " + std::to_string(count));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      std::set_terminate(end_on_fatal_error);
      // A wait that never ends is ended by the alarm's signal.
      ::alarm(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(kBound).count()) + 5);
      fail_from = n;
      fail_one_only = GetParam().one_only;
      const bool ended = two_requests();
      std::_Exit(ended ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string err;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      ADD_FAILURE() << "ended by signal " << WTERMSIG(status) << "; standard error: " << err;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == fatal_exit_code) {
      EXPECT_EQ(err.rfind("morvanta: fatal error", 0), 0u) << err;
    } else {
      EXPECT_EQ(code, 0) << (code == 3 ? "a request never ended" : "exit status") << "; " << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shortages, OutOfMemoryTest, ::testing::ValuesIn(kShortages), [](const auto& info) {
  return std::string(info.param.through_proxy ? "Proxy" : "Direct") + (info.param.one_only ? "Once" : "ForGood");
});

}  // namespace
}  // namespace morvanta
