/*
 * Checks host_name() against a direct gethostname() call, whose zero-filled buffer keeps one byte
 * back as terminator.
 */
#include "platform/host_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/utf8.hpp"

namespace morvanta {
namespace {

TEST(HostName, MatchesGethostname) {
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(host_name(), utf8_lossy(buf));
}

}  // namespace
}  // namespace morvanta
