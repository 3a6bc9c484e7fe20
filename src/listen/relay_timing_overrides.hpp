// Shorter relay timers for the end-to-end tests, so that a join that gets no
// reply, a silent server or a slow local target take a fraction of a second
// instead of 15, 75 or 18 s. Users never set these; they are not in the help.
//
//   MORVANTA_TEST_RELAY_CONNECT_MS, _JOIN_MS, _HEARTBEAT_MS, _SILENCE_MS,
//   _FIRST_BACKOFF_MS, _MAX_BACKOFF_MS, _FORWARD_MS
//
// Each one that holds a whole number of milliseconds from 1 to 3,600,000
// (decimal digits only) replaces that timer; anything else is ignored and
// the timer keeps its value.
#pragma once

#include <functional>

#include "listen/relay_session.hpp"

namespace morvanta::listen {

// `lookup` gives a variable's value, or nullptr when it is not set.
RelayTimings relay_timings_from(const std::function<const char*(const char*)>& lookup,
                                RelayTimings timings = {});

// relay_timings_from the process environment.
RelayTimings relay_timings_from_environment();

}  // namespace morvanta::listen
