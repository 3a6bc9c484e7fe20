#include "tui/screen.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <new>

#include "testutil/pseudo_terminal.hpp"
#include "tui/buffer.hpp"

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

}  // namespace
}  // namespace morvanta::tui
