/*
 * Checks that a signal noted as ignored is reported so and left out of the set that children
 * reset, while other signals stay in it.
 */
#include "platform/signals_at_entry.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include "testutil/ignored_signal.hpp"

namespace morvanta {
namespace {

TEST(SignalsAtEntry, ASignalIgnoredAtEntryIsKnownAndLeftIgnoredInChildren) {
  {
    const test::IgnoredAtEntry hang_up(SIGHUP);
    EXPECT_TRUE(ignored_at_entry(SIGHUP));
    EXPECT_FALSE(ignored_at_entry(SIGTERM));
    const sigset_t set_to_default = all_but_ignored_at_entry();
    EXPECT_EQ(::sigismember(&set_to_default, SIGHUP), 0);
    EXPECT_EQ(::sigismember(&set_to_default, SIGTERM), 1);
    EXPECT_EQ(::sigismember(&set_to_default, SIGRTMAX), 1);
  }
  // The guard's scope has ended, so its note must be gone. The numbers 0 and NSIG lie just outside
  // the valid signals.
  EXPECT_FALSE(ignored_at_entry(SIGHUP));
  EXPECT_FALSE(ignored_at_entry(0));
  EXPECT_FALSE(ignored_at_entry(NSIG));
}

}  // namespace
}  // namespace morvanta
