#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "testutil/ignored_signal.hpp"
#include "testutil/run.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the process is stopped (state T in /proc/PID/stat).
bool is_stopped(pid_t pid) {
  const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  const auto end_of_name = stat.rfind(')');
  return end_of_name != std::string::npos && stat.compare(end_of_name, 4, ") T ") == 0;
}

// The longest any child here is waited for: one still running then is a
// failure of the test, ended and reaped so that none is left behind.
constexpr auto kChildLimit = 20s;

// The child's wait status, once it ends within kChildLimit; none when it
// had to be ended.
std::optional<int> wait_within_limit(pid_t pid) {
  using namespace asio::experimental::awaitable_operators;
  auto race = [pid]() -> asio::awaitable<std::optional<int>> {
    asio::steady_timer limit(co_await asio::this_coro::executor, kChildLimit);
    auto ended = co_await (wait_for_child_or_end_it(pid, 100ms) ||
                           limit.async_wait(asio::use_awaitable));
    if (ended.index() == 0) co_return std::get<0>(ended);
    co_return std::nullopt;
  };
  return test::run_to_end(race());
}

// Runs the shell command to its end; its wait status.
int run_shell(const std::string& command, ChildStreams streams) {
  const std::optional<int> status =
      wait_within_limit(start_program({"/bin/sh", "-c", command}, streams));
  if (!status) ADD_FAILURE() << "still running after " << kChildLimit.count() << " s: " << command;
  return status.value_or(-1);
}

// For the life of the object this process ignores SIGPIPE (as main does),
// SIGINT and SIGQUIT (as it does while an editor runs), and this thread
// blocks SIGUSR1 and SIGTERM.
class CarelessSignalState {
 public:
  // Ignored since, not at entry, whatever the tests were started with.
  CarelessSignalState() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < kIgnored.size(); ++i) ::sigaction(kIgnored[i], &ignore, &saved_[i]);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &mask_);
  }
  ~CarelessSignalState() {
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    for (std::size_t i = 0; i < kIgnored.size(); ++i) ::sigaction(kIgnored[i], &saved_[i], nullptr);
  }
  CarelessSignalState(const CarelessSignalState&) = delete;
  CarelessSignalState& operator=(const CarelessSignalState&) = delete;

 private:
  static constexpr std::array<int, 3> kIgnored{SIGPIPE, SIGINT, SIGQUIT};
  const test::DefaultAtEntry pipe_{SIGPIPE}, interrupt_{SIGINT}, quit_{SIGQUIT};
  std::array<struct sigaction, 3> saved_{};
  sigset_t mask_;
};

// A program started here finds every signal at its default action and none
// blocked, however each kind of streams is given.
class StartedProgram : public ::testing::TestWithParam<int> {
 protected:
  ChildStreams streams() const {
    switch (GetParam()) {
      case 0: return ChildStreams::shared();
      case 1: return ChildStreams::null_device();
      default: return ChildStreams::descriptor(terminal_.get());
    }
  }
  const test::TempDir temp_;
  const FileDescriptor terminal_{::open("/dev/null", O_RDWR | O_CLOEXEC)};
};

TEST_P(StartedProgram, FindsNoSignalIgnoredOrBlocked) {
  const CarelessSignalState careless;
  const std::string report = (temp_.path() / "status").string();
  const int status =
      run_shell("grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + report + "'", streams());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read(report), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// A signal this program was started with ignored stays ignored in the
// programs it starts, as `nohup` means it to.
TEST_P(StartedProgram, FindsASignalIgnoredAtEntryStillIgnored) {
  const test::IgnoredAtEntry hang_up(SIGHUP);
  const CarelessSignalState careless;  // ignored since, not at entry
  const std::string report = (temp_.path() / "status").string();
  const int status = run_shell("grep -E '^SigIgn:' /proc/self/status > '" + report + "'", streams());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read(report), "SigIgn:\t0000000000000001\n");
}

// `yes | head -1`: yes ends on SIGPIPE, quietly, as it does from a shell.
TEST_P(StartedProgram, APipeReaderThatStopsEndsTheWriterBySigpipe) {
  const CarelessSignalState careless;
  const std::string report = (temp_.path() / "yes").string();
  const int status = run_shell(
      "{ yes 2>&1; echo $? > '" + report + "'; } | head -1 > /dev/null", streams());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read(report), std::to_string(128 + SIGPIPE) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Streams, StartedProgram, ::testing::Values(0, 1, 2));

// wait_for_child_or_end_it, cancelled while the child runs.
struct EndCase {
  const char* name;
  const char* script;  // touches "started" once it is set up
  bool stops;  // stops itself after that
  std::chrono::milliseconds grace;
  bool waits_out_the_grace;
};

class CancelledWait : public ::testing::TestWithParam<EndCase> {};

TEST_P(CancelledWait, EndsAndReapsTheChildThenPropagates) {
  const test::TempDir temp;
  const std::filesystem::path started = temp.path() / "started";
  const std::string script =
      "cd '" + temp.path().string() + "' && " + GetParam().script;
  const pid_t pid = start_program({"/bin/sh", "-c", script}, ChildStreams::null_device());

  asio::io_context ctx;
  asio::cancellation_signal cancel;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(ctx, wait_for_child_or_end_it(pid, GetParam().grace),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, int) {
                   failure = e;
                   done = true;
                 }));
  const auto limit = std::chrono::steady_clock::now() + kChildLimit;
  while ((!std::filesystem::exists(started) || (GetParam().stops && !is_stopped(pid))) &&
         std::chrono::steady_clock::now() < limit) {
    ctx.run_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(started)) << "the child did not start";
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel.emit(asio::cancellation_type::terminal);
  while (!done && std::chrono::steady_clock::now() - cancelled_at < 10s) ctx.run_for(10ms);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;

  ASSERT_TRUE(done);
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  // Reaped: not even a zombie is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  if (GetParam().waits_out_the_grace) {
    EXPECT_GE(took, GetParam().grace);
  } else {
    EXPECT_LT(took, 5s);  // it ended on SIGTERM, long before the grace
  }
}

INSTANTIATE_TEST_SUITE_P(
    Children, CancelledWait,
    ::testing::Values(
        EndCase{"EndsOnSigterm", "touch started && exec sleep 30", false, 30s, false},
        EndCase{"Stopped", "touch started && kill -STOP $$ && exec sleep 30", true, 30s, false},
        EndCase{"IgnoresSigterm", "trap '' TERM && touch started && exec sleep 30", false, 300ms,
                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForChildOrEndIt, GivesTheStatusOfAChildThatEnds) {
  const pid_t pid = start_program({"/bin/sh", "-c", "exit 7"}, ChildStreams::null_device());
  const std::optional<int> status = wait_within_limit(pid);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
}

}  // namespace
}  // namespace morvanta
