// `logout` when libcurl runs out of memory: it says "Signed out." and
// forgets the token only when the service got the DELETE as it was built,
// with the token. A program of its own: it gives libcurl its memory
// functions before anything else loads libcurl.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client/credential_store.hpp"
#include "client/server_config.hpp"
#include "commands/login.hpp"
#include "platform/error.hpp"
#include "testutil/curl_allocator.hpp"
#include "testutil/local_server.hpp"
#include "testutil/scoped_env.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

constexpr const char* kToken = "secret-token";

struct Answer {
  const char* name;
  std::string text;
};

void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.name; }

// What the service answers a DELETE of the session: it ended it, or it
// knows no such session (401), which logout takes as already ended.
const Answer kAnswers[] = {
    {"ended", "HTTP/1.1 204 No Content\r\n\r\n"},
    {"unknown session", "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: "
                        "29\r\n\r\n{\"detail\":\"Not authenticated\"}"},
};

struct Logout {
  bool ended = false;
  std::string failure;   // what it threw, if anything
  std::string printed;   // its standard output
  bool token_kept = false;
  bool delete_as_built = false;  // the service got DELETE /api/session with the token, once
  std::size_t requests = 0;
};

// Standard output into a file for as long as this lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::filesystem::path& file) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedOutput() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

class LogoutMemoryTest : public ::testing::TestWithParam<Answer> {
 protected:
  void SetUp() override { ASSERT_TRUE(test::give_libcurl_our_allocator()); }

  // One logout against a local service, signed in with kToken, libcurl's
  // allocations failing from the `n`-th on (or that one alone; none for -1).
  Logout logout(long n, bool one_only) {
    test::TempDir home;
    test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    test::ScopedEnv keychain("MORVANTA_KEYCHAIN", "0");
    test::ScopedEnv proxy("http_proxy", std::nullopt);
    test::ScopedEnv all_proxy("all_proxy", std::nullopt);
    asio::io_context io;
    test::LocalServer service(io, GetParam().text);
    const ServerConfig server = server_config(service.url());
    const CredentialStore store = require_credential_store();
    const std::string key(trim_url(server.server));
    credential_set(store, key, kToken);

    Logout result;
    {
      const CapturedOutput captured(home.path() / "out");
      const test::FailingLibcurlAllocations failing(n, one_only);
      asio::co_spawn(io, logout_command(server), [&](std::exception_ptr failure) {
        result.ended = true;
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          result.failure = e.what();
        }
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      while (!result.ended && io.run_one_until(deadline) > 0) {
      }
    }
    std::FILE* out = std::fopen((home.path() / "out").c_str(), "r");
    for (int c; out != nullptr && (c = std::fgetc(out)) != EOF;) result.printed += static_cast<char>(c);
    if (out != nullptr) std::fclose(out);
    result.token_kept = credential_get(store, key).has_value();
    result.requests = service.seen().size() + service.cut_short();
    if (service.seen().size() == 1 && service.cut_short() == 0) {
      const test::SeenRequest& seen = service.seen()[0];
      const std::pair<std::string, std::string> authorization{"Authorization", std::string("Bearer ") + kToken};
      result.delete_as_built = seen.method == "DELETE" && seen.target == "/api/session" &&
                               std::count(seen.headers.begin(), seen.headers.end(), authorization) == 1;
    }
    return result;
  }
};

// The outcomes, as a table: "Signed out." and the token forgotten only
// after the DELETE went as built; otherwise the token kept and one failure
// (memory running out, or the service's answer), never both.
TEST_P(LogoutMemoryTest, SaysSignedOutOnlyWhenTheDeleteWentAsBuilt) {
  test::allocations = 0;
  const Logout whole = logout(-1, false);
  const long count = test::allocations.load();
  ASSERT_TRUE(whole.ended);
  ASSERT_TRUE(whole.delete_as_built);
  ASSERT_EQ(whole.printed, "Signed out.\n");
  ASSERT_FALSE(whole.token_kept);
  ASSERT_GT(count, 10);

  std::map<std::string, long> outcomes;
  for (const bool one_only : {true, false}) {
    for (long n = 0; n <= count; ++n) {
      SCOPED_TRACE((one_only ? "only libcurl's allocation " : "libcurl's allocations from ") +
                   std::to_string(n) + " of " + std::to_string(count) + " failing");
      const Logout run = logout(n, one_only);
      ASSERT_TRUE(run.ended);
      const bool signed_out = run.printed == "Signed out.\n";
      EXPECT_EQ(signed_out, !run.token_kept) << run.printed;
      EXPECT_EQ(signed_out, run.failure.empty()) << run.failure;
      if (signed_out) {
        EXPECT_TRUE(run.delete_as_built);
      }
      EXPECT_LE(run.requests, 1u);
      const std::string failure = run.failure == std::bad_alloc().what() ? "memory running out" : "another failure";
      ++outcomes[signed_out ? "signed out after the DELETE as built"
                 : run.requests == 0 ? "nothing sent, token kept, " + failure
                                     : "DELETE as built, token kept, " + failure];
    }
  }
  std::string tally = "N from 0 to " + std::to_string(count) + ", one failing and from N on:";
  for (const auto& [outcome, times] : outcomes) tally += " " + outcome + " " + std::to_string(times) + ";";
  RecordProperty("sweep", tally);
  std::printf("[   SWEEP  ] %s\n", tally.c_str());
}

INSTANTIATE_TEST_SUITE_P(Answers, LogoutMemoryTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return info.param.name == std::string("ended") ? "Ended" : "Unknown"; });

}  // namespace
}  // namespace morvanta
