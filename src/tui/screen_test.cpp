#include "tui/screen.hpp"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "platform/fatal_error.hpp"
#include "testutil/pseudo_terminal.hpp"
#include "tui/buffer.hpp"
#include "tui/screen_hooks.hpp"

namespace morvanta::tui {
namespace {

// An exception that unwinds through the screen (memory that ran out, say)
// gives the terminal back as it was found: its modes, the main screen.
TEST(Screen, AnExceptionThatUnwindsThroughItGivesTheTerminalBack) {
  const test::OnTerminal run = test::run_on_own_terminal([] {
    try {
      Screen screen;
      Buffer frame(screen.size());
      frame.set_string(0, 0, "frame", Style{}, 80);
      screen.show(frame);
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
      ::_exit(0);
    }
  });
  EXPECT_TRUE(run.exited_with(0)) << run.status;
  EXPECT_NE(run.output.find("frame"), std::string::npos);
  EXPECT_TRUE(run.modes_as_before());
  EXPECT_TRUE(run.off_the_alternate_screen());
}

// As does the end of its life without one.
TEST(Screen, GivesTheTerminalBackWhenItGoes) {
  const test::OnTerminal run = test::run_on_own_terminal([] { Screen screen; });
  EXPECT_TRUE(run.exited_with(0)) << run.status;
  EXPECT_TRUE(run.modes_as_before());
  EXPECT_TRUE(run.off_the_alternate_screen());
}

// The ways the terminal is given back while another thread may come to a
// fatal end: on the screen's thread, as an exception unwinds through the
// screen or as the screen goes, and from another thread at once (the
// signal watch's, when the screen's thread is held up).
enum class GivenBack { unwinding, going, at_once };

struct FatalEndCase {
  const char* name;
  GivenBack way;
};

class FatalEndDuringRestore : public ::testing::TestWithParam<FatalEndCase> {};

std::atomic<bool> restore_begun{false};

// A terminal that takes 300 ms to be given back.
void slow_restore() {
  restore_begun.store(true);
  restore_begun.notify_all();
  const timespec slow{0, 300'000'000};
  ::nanosleep(&slow, nullptr);
}

// The process ends on the fatal end of another thread once the terminal is
// back: this one waits for that.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// A fatal end (memory that ran out on a thread with nobody to catch it)
// that comes while another thread is giving the terminal back waits for
// that one: the terminal is as found, and the fatal line comes whole.
TEST_P(FatalEndDuringRestore, WaitsForTheTerminalGivenBack) {
  const GivenBack way = GetParam().way;
  const test::OnTerminal run = test::run_on_own_terminal(
      [way] {
        // As main sets it, before the screen wraps it.
        std::set_terminate(end_on_fatal_error);
        screen_hooks::restore_under_way = slow_restore;
        std::thread fatal([] {
          restore_begun.wait(false);
          try {
            throw std::bad_alloc();
          } catch (const std::bad_alloc&) {
            std::terminate();
          }
        });
        fatal.detach();
        switch (way) {
          case GivenBack::unwinding:
            try {
              Screen screen;
              throw std::bad_alloc();
            } catch (const std::bad_alloc&) {
              wait_for_the_end();
            }
          case GivenBack::going: {
            Screen screen;
          }
            wait_for_the_end();
          case GivenBack::at_once: {
            Screen screen;
            std::thread([] { Screen::give_back_at_once(); }).detach();
            wait_for_the_end();
          }
        }
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(run.exited_with(fatal_exit_code)) << run.status;
  EXPECT_TRUE(run.modes_as_before());
  const std::string line = "morvanta: fatal error: std::bad_alloc\r\n";
  const std::size_t at = run.output.find(line);
  EXPECT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("morvanta:", at + 1), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Screen, FatalEndDuringRestore,
                         ::testing::Values(FatalEndCase{"unwinding", GivenBack::unwinding},
                                           FatalEndCase{"going", GivenBack::going},
                                           FatalEndCase{"at_once", GivenBack::at_once}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvanta::tui
