// The HTTP client when memory runs out: libcurl's own allocations, or every
// allocation of the thread that sends. A program of its own: it gives
// libcurl its memory functions before anything else loads libcurl, and
// replaces operator new.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <vector>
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
#include "testutil/curl_allocator.hpp"
#include "testutil/failing_new.hpp"
#include "testutil/local_server.hpp"
#include "testutil/scoped_env.hpp"

namespace {

using morvanta::test::allocation_fails;
using morvanta::test::allocations;
using morvanta::test::fail_from;
using morvanta::test::fail_one_only;

// operator new's allocations are counted with libcurl's (testutil/curl_allocator.hpp),
// but only on the thread that armed the count (the local server's thread
// allocates freely).
std::atomic<bool> count_new{false};
thread_local bool counted_thread = false;

void give_libcurl_our_allocator() { ASSERT_TRUE(morvanta::test::give_libcurl_our_allocator()); }

}  // namespace

bool morvanta::test::new_fails() noexcept { return counted_thread && count_new.load() && allocation_fails(); }


namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The client's time-out in these tests; the client ends a request that
// libcurl has not ended a second past it (kPromised), and a test waits
// longer (kBound) before it calls the wait one that never ends.
constexpr auto kTimeout = 1s;
constexpr auto kPromised = kTimeout + 1s;
constexpr auto kBound = kTimeout + 10s;
// What the loop may add to the promise before the end is seen.
constexpr auto kSlack = 500ms;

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
    const test::FailingLibcurlAllocations failing(n);
    return send();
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
// the request ends with libcurl's error, as memory running out
// (std::bad_alloc), or with an answer, never by a time-out nor not at all,
// and the same client answers the next request once memory is there again.
TEST_P(CurlMemoryTest, LibcurlsOwnAllocationsFailingEndTheRequestWithTheirError) {
  const long count = allocations_of_one_request();
  ASSERT_GT(count, 10);
  for (long n = 0; n <= count; ++n) {
    SCOPED_TRACE("failing from libcurl's allocation " + std::to_string(n) + " of " + std::to_string(count));
    Rig rig(GetParam());
    const Outcome outcome = rig.send_failing_from(n);
    ASSERT_TRUE(outcome.ended) << "the request never ended";
    EXPECT_TRUE(outcome.status || outcome.error || outcome.other == std::bad_alloc().what())
        << describe(outcome);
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
    EXPECT_LE(took, kPromised + kSlack)
        << "ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, CurlMemoryTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return info.param.through_proxy ? "Proxy" : "Direct"; });

// A request that libcurl's running out of memory at any one point of it
// (the N-th of its allocations failing, or every one from the N-th on)
// either goes exactly as it was built (method, target, headers, body, and
// through the proxy when one is set), or goes not at all and fails as
// memory running out (std::bad_alloc, the program's fatal end): never
// another request, nor a request cut short. (Where libcurl itself calls
// its running out of memory a failure to connect, that is the failure.)
struct Built {
  const char* name;
  const char* method;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  std::optional<std::string> bearer_token;
};

const Built kBuilt[] = {
    {"a DELETE with a token", "DELETE", {{"X-Request", "1"}}, std::nullopt, "secret-token"},
    {"a PUT with a body", "PUT", {{"Content-Type", "application/json"}, {"X-A", "1"}}, "{\"a\":1}", std::nullopt},
    {"a POST with a token and a body", "POST", {{"X-A", "1"}}, "hello", "secret-token"},
    {"a GET with a token", "GET", {}, std::nullopt, "secret-token"},
};

struct Sweep {
  Built built;
  Route route;
};

void PrintTo(const Sweep& sweep, std::ostream* out) {
  *out << sweep.built.name << ", " << sweep.route.name;
}

// What became of one request sent with libcurl's memory running short.
enum class Verdict {
  as_built,        // the server got the very request built, once
  failed_cleanly,  // nothing arrived, and it failed as memory running out
  misreported,     // nothing arrived, but the failure blames something else
  sent_wrong,      // something else arrived: another request, a part, two
  no_end,
};

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::as_built: return "went as built";
    case Verdict::failed_cleanly: return "failed cleanly";
    case Verdict::misreported: return "nothing sent, misreported";
    case Verdict::sent_wrong: return "sent wrong";
    case Verdict::no_end: return "no end";
  }
  return "";
}

// What `server` got, its own address in the Host header as "{server}",
// so that what two servers got compares.
test::SeenRequest seen_by(const test::LocalServer& server, std::size_t i) {
  test::SeenRequest seen = server.seen().at(i);
  const std::string address = server.url().substr(std::string_view("http://").size());
  for (auto& [name, value] : seen.headers) {
    if (value == address) value = "{server}";
  }
  return seen;
}

bool same_request(const test::SeenRequest& a, const test::SeenRequest& b) {
  return a.method == b.method && a.target == b.target && a.headers == b.headers && a.body == b.body;
}

class CurlMemoryBuiltTest : public ::testing::TestWithParam<Sweep> {
 protected:
  void SetUp() override {
    give_libcurl_our_allocator();
    fail_from = -1;
  }
  void TearDown() override { fail_from = -1; }

  HttpRequest request(const test::LocalServer& server) const {
    HttpRequest request = request_on(GetParam().route, server);
    request.method = GetParam().built.method;
    request.headers = GetParam().built.headers;
    request.body = GetParam().built.body;
    request.bearer_token = GetParam().built.bearer_token;
    return request;
  }
};

TEST_P(CurlMemoryBuiltTest, GoesAsBuiltOrNotAtAllAndThenFailsAsMemoryRunningOut) {
  // The request as it goes with memory enough, and libcurl's allocations for it.
  long count = 0;
  test::SeenRequest as_built;
  {
    Rig rig(GetParam().route);
    allocations = 0;
    const Outcome outcome = send_bounded(rig.io, *rig.client, request(rig.server));
    count = allocations.load();
    ASSERT_EQ(outcome.status, 200) << describe(outcome);
    ASSERT_EQ(rig.server.seen().size(), 1u);
    as_built = seen_by(rig.server, 0);
  }
  ASSERT_GT(count, 10);
  // What was built is what goes.
  EXPECT_EQ(as_built.method, GetParam().built.method);
  EXPECT_EQ(as_built.target, GetParam().route.through_proxy ? "http://target.invalid/x" : "/x");
  for (const HttpHeader& header : GetParam().built.headers) {
    EXPECT_NE(std::find(as_built.headers.begin(), as_built.headers.end(), header), as_built.headers.end())
        << header.first;
  }
  if (GetParam().built.bearer_token) {
    const HttpHeader authorization{"Authorization", "Bearer " + *GetParam().built.bearer_token};
    EXPECT_NE(std::find(as_built.headers.begin(), as_built.headers.end(), authorization),
              as_built.headers.end());
  }
  EXPECT_EQ(as_built.body, GetParam().built.body.value_or(""));

  std::map<Verdict, long> verdicts;
  for (const bool one_only : {true, false}) {
    for (long n = 0; n <= count; ++n) {
      const std::string which = (one_only ? "only libcurl's allocation " : "libcurl's allocations from ") +
                                std::to_string(n) + " of " + std::to_string(count) + " failing";
      SCOPED_TRACE(which);
      Rig rig(GetParam().route);
      Outcome outcome;
      {
        const test::FailingLibcurlAllocations failing(n, one_only);
        outcome = send_bounded(rig.io, *rig.client, request(rig.server));
      }
      const auto& seen = rig.server.seen();
      Verdict verdict = Verdict::sent_wrong;
      if (!outcome.ended) {
        verdict = Verdict::no_end;
      } else if (seen.size() == 1 && rig.server.cut_short() == 0 && same_request(seen_by(rig.server, 0), as_built)) {
        verdict = Verdict::as_built;
      } else if (seen.empty() && rig.server.cut_short() == 0) {
        verdict = outcome.other == std::bad_alloc().what() ? Verdict::failed_cleanly : Verdict::misreported;
      }
      ++verdicts[verdict];
      const std::string what = std::string(verdict_name(verdict)) + ": " + describe(outcome) +
                               "; requests seen: " + std::to_string(seen.size()) +
                               (seen.empty() ? "" : ", the first " + seen[0].method + " " + seen[0].target) +
                               "; cut short: " + std::to_string(rig.server.cut_short());
      EXPECT_TRUE(verdict == Verdict::as_built || verdict == Verdict::failed_cleanly ||
                  verdict == Verdict::misreported)
          << what;
      // libcurl names its own running out of memory in looking a name up
      // (its lookup thread, its parse of the proxy's address) or in
      // connecting as a failure to do so: nothing has gone, and the
      // failure is one to connect.
      if (verdict == Verdict::misreported) {
        ASSERT_TRUE(outcome.error) << what;
        EXPECT_EQ(outcome.error->underlying().http, HttpFailure::connect) << what;
      }
    }
  }
  // For the record: how the sweep came out.
  std::string tally = "N from 0 to " + std::to_string(count) + ", one failing and from N on:";
  for (const auto& [verdict, times] : verdicts) {
    tally += std::string(" ") + verdict_name(verdict) + " " + std::to_string(times) + ";";
  }
  RecordProperty("sweep", tally);
  std::printf("[   SWEEP  ] %s\n", tally.c_str());
}

std::vector<Sweep> built_sweeps() {
  std::vector<Sweep> sweeps;
  for (const Built& built : kBuilt) {
    for (const Route& route : kRoutes) sweeps.push_back({built, route});
  }
  return sweeps;
}

INSTANTIATE_TEST_SUITE_P(Requests, CurlMemoryBuiltTest, ::testing::ValuesIn(built_sweeps()),
                         [](const auto& info) {
                           std::string name = std::string(info.param.built.method) +
                                              (info.param.built.bearer_token ? "WithToken" : "") +
                                              (info.param.route.through_proxy ? "Proxy" : "Direct");
                           return name;
                         });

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
