/*
 * Checks how variables map to relay timers, with a map in place of the process environment so that
 * the tests neither depend on it nor change it. One table drives both the defaults test and the
 * override test, so a changed default or a new timer is entered there once. The last test covers
 * rejected text using the join timer alone.
 */
#include "listen/relay_timing_overrides.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace morvanta::listen {
namespace {

using namespace std::chrono_literals;

RelayTimings with(const std::map<std::string, std::string>& variables) {
  // The returned pointers refer to strings inside `variables`, which outlives the call that reads
  // them.
  return relay_timings_from([&](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

// Each timer: its variable, the product's value, and a value a test sets
// with what it gives.
struct Timer {
  const char* variable;
  std::chrono::milliseconds RelayTimings::*member;
  std::chrono::milliseconds product;
  const char* value;
  std::chrono::milliseconds set;
};
// The set values all differ, so a variable wired to the wrong timer shows up as a mismatch. The
// first and last rows also prove that both ends of the range, 1 and 3600000, are accepted.
const std::vector<Timer> timers = {
    {"MORVANTA_TEST_RELAY_CONNECT_MS", &RelayTimings::connect, 30s, "1", 1ms},
    {"MORVANTA_TEST_RELAY_JOIN_MS", &RelayTimings::join, 15s, "2", 2ms},
    {"MORVANTA_TEST_RELAY_HEARTBEAT_MS", &RelayTimings::heartbeat, 30s, "3", 3ms},
    {"MORVANTA_TEST_RELAY_SILENCE_MS", &RelayTimings::silence, 75s, "4", 4ms},
    {"MORVANTA_TEST_RELAY_FIRST_BACKOFF_MS", &RelayTimings::first_backoff, 1s, "5", 5ms},
    {"MORVANTA_TEST_RELAY_MAX_BACKOFF_MS", &RelayTimings::max_backoff, 30s, "6", 6ms},
    {"MORVANTA_TEST_RELAY_FORWARD_MS", &RelayTimings::forward, 18s, "3600000", 3600000ms},
};

TEST(TestTimings, NothingSetKeepsEveryDefault) {
  const RelayTimings defaults;
  const RelayTimings got = with({});
  for (const auto& timer : timers) {
    EXPECT_EQ(defaults.*timer.member, timer.product) << timer.variable;
    EXPECT_EQ(got.*timer.member, timer.product) << timer.variable;
  }
}

TEST(TestTimings, EachVariableSetsItsTimer) {
  std::map<std::string, std::string> variables;
  // All the variables are set together, so an override that disturbed another timer would fail
  // too.
  for (const auto& timer : timers) variables.emplace(timer.variable, timer.value);
  const RelayTimings got = with(variables);
  for (const auto& timer : timers) EXPECT_EQ(got.*timer.member, timer.set) << timer.variable;
}

TEST(TestTimings, ValuesThatAreNotWholeMillisecondsInRangeAreIgnored) {
  // "3600001" is one past the limit, and the long run of nines overflows the 64-bit parse. A
  // rejected value must leave join at its default of 15 s.
  for (const char* bad : {"", "0", "-5", "+5", " 5", "5 ", "1.5", "5ms", "3600001",
                          "99999999999999999999999", "0x10"}) {
    EXPECT_EQ(with({{"MORVANTA_TEST_RELAY_JOIN_MS", bad}}).join, 15s) << "value: " << bad;
  }
}

}  // namespace
}  // namespace morvanta::listen
