// A wait on the way to the end of the process for what another thread is
// about to finish (the terminal given back, a line written): bounded, since
// the end must come all the same, and fit for a signal handler or a thread
// short of memory: it allocates nothing and sleeps with nanosleep alone.
#pragma once

#include <time.h>

namespace morvanta {

// Asks `done` at once, then every millisecond, until it says true (giving
// true) or `limit_ms` milliseconds have passed (giving false).
template <class Done>
bool wait_briefly_for(Done done, int limit_ms) noexcept {
  constexpr timespec step{0, 1'000'000};
  for (int waited = 0;; ++waited) {
    if (done()) return true;
    if (waited >= limit_ms) return false;
    ::nanosleep(&step, nullptr);
  }
}

}  // namespace morvanta
