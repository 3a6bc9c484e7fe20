#include "listen/relay_timing_overrides.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace morvanta::listen {
namespace {

using namespace std::chrono_literals;

RelayTimings with(const std::map<std::string, std::string>& variables) {
  return relay_timings_from([&](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(TestTimings, NothingSetKeepsEveryDefault) {
  const RelayTimings defaults;
  const RelayTimings got = with({});
  EXPECT_EQ(got.connect, defaults.connect);
  EXPECT_EQ(got.join, 15s);
  EXPECT_EQ(got.heartbeat, 30s);
  EXPECT_EQ(got.silence, 75s);
  EXPECT_EQ(got.first_backoff, 1s);
  EXPECT_EQ(got.max_backoff, 30s);
  EXPECT_EQ(got.forward, 18s);
}

TEST(TestTimings, EachVariableSetsItsTimer) {
  const RelayTimings got = with({{"MORVANTA_TEST_RELAY_CONNECT_MS", "1"},
                                 {"MORVANTA_TEST_RELAY_JOIN_MS", "2"},
                                 {"MORVANTA_TEST_RELAY_HEARTBEAT_MS", "3"},
                                 {"MORVANTA_TEST_RELAY_SILENCE_MS", "4"},
                                 {"MORVANTA_TEST_RELAY_FIRST_BACKOFF_MS", "5"},
                                 {"MORVANTA_TEST_RELAY_MAX_BACKOFF_MS", "6"},
                                 {"MORVANTA_TEST_RELAY_FORWARD_MS", "3600000"}});
  EXPECT_EQ(got.connect, 1ms);
  EXPECT_EQ(got.join, 2ms);
  EXPECT_EQ(got.heartbeat, 3ms);
  EXPECT_EQ(got.silence, 4ms);
  EXPECT_EQ(got.first_backoff, 5ms);
  EXPECT_EQ(got.max_backoff, 6ms);
  EXPECT_EQ(got.forward, 3600000ms);
}

TEST(TestTimings, ValuesThatAreNotWholeMillisecondsInRangeAreIgnored) {
  for (const char* bad : {"", "0", "-5", "+5", " 5", "5 ", "1.5", "5ms", "3600001",
                          "99999999999999999999999", "0x10"}) {
    EXPECT_EQ(with({{"MORVANTA_TEST_RELAY_JOIN_MS", bad}}).join, 15s) << "value: " << bad;
  }
}

}  // namespace
}  // namespace morvanta::listen
