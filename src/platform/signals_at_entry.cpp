#include "platform/signals_at_entry.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/signals_at_entry_hooks.hpp"

namespace morvanta {
namespace {

// Bit `signal - 1` for each signal ignored at entry; Linux numbers its
// signals from 1 to 64.
static_assert(NSIG - 1 <= 64);
std::atomic<std::uint64_t> ignored{0};
std::atomic<bool> noted{false};

std::uint64_t bit(int signal) noexcept { return std::uint64_t{1} << (signal - 1); }

}  // namespace

void note_signals_ignored_at_entry() noexcept {
  std::uint64_t found = 0;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0) continue;  // not a signal here
    if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) found |= bit(signal);
  }
  ignored.store(found);
  noted.store(true);
}

namespace {

// Taken as the program is loaded too, before main, so that a process that
// does not take it itself (a test) has it before anything sets an action.
[[maybe_unused]] const bool noted_at_load = (note_signals_ignored_at_entry(), true);

}  // namespace

bool ignored_at_entry(int signal) noexcept {
  if (signal < 1 || signal >= NSIG) return false;
  if (!noted.load()) note_signals_ignored_at_entry();
  return (ignored.load() & bit(signal)) != 0;
}

sigset_t all_but_ignored_at_entry() noexcept {
  // A set with every bit on: sigfillset leaves out the C library's own two
  // (32 and 33).
  sigset_t all;
  std::memset(&all, 0xff, sizeof all);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (ignored_at_entry(signal)) ::sigdelset(&all, signal);
  }
  return all;
}

namespace signals_at_entry_hooks {

void set_ignored_at_entry(int signal, bool is_ignored) noexcept {
  if (!noted.load()) note_signals_ignored_at_entry();
  if (is_ignored) {
    ignored.fetch_or(bit(signal));
  } else {
    ignored.fetch_and(~bit(signal));
  }
}

}  // namespace signals_at_entry_hooks
}  // namespace morvanta
