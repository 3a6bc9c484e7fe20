#include "live/live_signals.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "testutil/ignored_signal.hpp"
#include "testutil/pseudo_terminal.hpp"
#include "tui/screen.hpp"

namespace morvanta::live {
namespace {

using namespace std::chrono_literals;

// The signals noted, as the watch's thread hands them over.
class Notes {
 public:
  std::function<void(int)> note() {
    return [this](int signal) {
      std::lock_guard lock(mutex_);
      signals_.push_back(signal);
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return signals_.size() >= count; });
  }
  std::vector<int> taken() {
    std::lock_guard lock(mutex_);
    return signals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> signals_;
};

TEST(SignalWatch, NotesEachSignalOnItsOwnThread) {
  Notes notes;
  SignalWatch watch(notes.note());
  for (const int signal : {SIGWINCH, SIGCONT}) ::raise(signal);
  ASSERT_TRUE(notes.wait_for(2));
  EXPECT_EQ(notes.taken(), (std::vector<int>{SIGWINCH, SIGCONT}));
}

// A view whose thread is held up never takes the note: the watch ends the
// process itself, as the signal would, or as the view's quit would for an
// interrupt. One that takes it but does not end is ended later.
TEST(SignalWatchDeathTest, EndsTheProcessWhenTheViewDoesNotCome) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const test::DefaultAtEntry interrupt(SIGINT);
  const SignalWatch::Deadlines short_ones{100ms, 100ms};
  for (const int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
    EXPECT_EXIT(
        {
          SignalWatch watch([](int) {}, short_ones);
          ::raise(signal);
          std::this_thread::sleep_for(5s);
          std::_Exit(3);
        },
        ::testing::KilledBySignal(signal), "");
  }
  EXPECT_EXIT(
      {
        SignalWatch watch([](int) {}, short_ones);
        ::raise(SIGINT);
        std::this_thread::sleep_for(5s);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        SignalWatch watch([](int) {}, short_ones);
        watch.heard();
        ::raise(SIGTERM);
        std::this_thread::sleep_for(5s);
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// Every signal whose default action ends the process ends the view, so that
// the terminal is given back first: none ends the process at once.
TEST(SignalWatch, NotesEverySignalThatWouldEndTheProcess) {
  std::vector<int> ending{SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                          SIGSTKFLT, SIGPWR};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ending.push_back(signal);
  for (const int signal : ending) {
    Notes notes;
    SignalWatch watch(notes.note(), SignalWatch::Deadlines{5s, 5s});
    ::raise(signal);
    ASSERT_TRUE(notes.wait_for(1)) << signal;
    EXPECT_EQ(notes.taken(), std::vector<int>{signal});
    watch.heard();
    watch.stand_down();
  }
}

// The signals of a crash come to the thread that caused it (a breakpoint
// instruction, a system call that a seccomp filter traps), which must not
// go on as if nothing happened: the watch leaves them to the screen, which
// gives the terminal back, and the signal ends the process there and then.
// (SIGSEGV and the like are the sanitizers' under ASan: not raised here.)
TEST(SignalWatch, LeavesTheSignalsOfACrashToTheScreen) {
  for (const int signal : {SIGTRAP, SIGSYS}) {
    const test::OnTerminal run = test::run_on_own_terminal([signal] {
      SignalWatch watch([](int) {});
      tui::Screen screen;
      ::raise(signal);
      ::_exit(3);  // went on past the crash
    });
    EXPECT_TRUE(run.killed_by(signal)) << signal << ": status " << run.status;
    EXPECT_TRUE(run.modes_as_before()) << signal;
    EXPECT_TRUE(run.off_the_alternate_screen()) << signal;
  }
}

// A program started with a signal that stops or ends it ignored (`nohup`, a
// job started with `&`) keeps it ignored: the watch does not hear it, and
// leaves it ignored when it goes.
TEST(SignalWatch, LeavesASignalIgnoredAtEntryIgnored) {
  for (const int signal : {SIGHUP, SIGTERM, SIGINT, SIGUSR1, SIGTSTP}) {
    const test::IgnoredAtEntry ignored(signal);
    {
      Notes notes;
      SignalWatch watch(notes.note());
      ::raise(signal);
      ::raise(SIGWINCH);
      ASSERT_TRUE(notes.wait_for(1)) << signal;
      EXPECT_EQ(notes.taken(), std::vector<int>{SIGWINCH}) << signal;
      EXPECT_TRUE(ignored.still_ignored()) << signal;
    }
    EXPECT_TRUE(ignored.still_ignored()) << signal;
  }
}

TEST(SignalWatch, AViewThatStandsDownIsNotEnded) {
  const test::DefaultAtEntry interrupt(SIGINT);
  Notes notes;
  SignalWatch watch(notes.note(), SignalWatch::Deadlines{500ms, 500ms});
  ::raise(SIGINT);
  ASSERT_TRUE(notes.wait_for(1));
  watch.heard();
  watch.stand_down();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(notes.taken(), std::vector<int>{SIGINT});  // and still running
}

}  // namespace
}  // namespace morvanta::live
