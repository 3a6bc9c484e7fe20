/*
 * Replaces relay timers with values found through a lookup function, which is the process
 * environment in one entry point and a map in the tests. Text is checked strictly before it
 * becomes a duration, and a variable that fails the check leaves its timer as the caller passed
 * it.
 */
#include "listen/relay_timing_overrides.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace morvanta::listen {
namespace {

constexpr std::int64_t longest_ms = 3'600'000;

std::optional<std::chrono::milliseconds> milliseconds(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  // from_chars would accept a leading minus and stop quietly at a trailing unit, so "-5" and "5ms"
  // are turned away here first.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // With only digits left, this catches numbers too large for 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Zero is refused as well: a first back-off of 0 would stay 0 however often it doubled, and
  // sessions would retry without a pause.
  if (value < 1 || value > longest_ms) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

RelayTimings relay_timings_from(const std::function<const char*(const char*)>& lookup,
                                RelayTimings timings) {
  const struct {
    const char* name;
    std::chrono::milliseconds RelayTimings::*field;
  } variables[] = {
      {"MORVANTA_TEST_RELAY_CONNECT_MS", &RelayTimings::connect},
      {"MORVANTA_TEST_RELAY_JOIN_MS", &RelayTimings::join},
      {"MORVANTA_TEST_RELAY_HEARTBEAT_MS", &RelayTimings::heartbeat},
      {"MORVANTA_TEST_RELAY_SILENCE_MS", &RelayTimings::silence},
      {"MORVANTA_TEST_RELAY_FIRST_BACKOFF_MS", &RelayTimings::first_backoff},
      {"MORVANTA_TEST_RELAY_MAX_BACKOFF_MS", &RelayTimings::max_backoff},
      {"MORVANTA_TEST_RELAY_FORWARD_MS", &RelayTimings::forward},
  };
  for (const auto& variable : variables) {
    // The looked-up text is parsed before the next lookup and not kept, so the pointer has to stay
    // valid only that long.
    if (auto value = milliseconds(lookup(variable.name))) timings.*variable.field = *value;
  }
  return timings;
}

RelayTimings relay_timings_from_environment() {
  return relay_timings_from([](const char* name) { return std::getenv(name); });
}

}  // namespace morvanta::listen
