// For tests: runs the scope as a program started with a signal ignored (as
// `nohup` starts one with SIGHUP ignored): the signal is ignored and noted
// as ignored at entry until the end of the scope, then its action and its
// note are put back as found.
#pragma once

#include <signal.h>

#include "platform/signals_at_entry.hpp"
#include "platform/signals_at_entry_hooks.hpp"

namespace morvanta::test {

class IgnoredAtEntry {
 public:
  explicit IgnoredAtEntry(int signal) : signal_(signal), noted_(ignored_at_entry(signal)) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(signal_, &ignore, &found_);
    signals_at_entry_hooks::set_ignored_at_entry(signal_, true);
  }
  ~IgnoredAtEntry() {
    ::sigaction(signal_, &found_, nullptr);
    signals_at_entry_hooks::set_ignored_at_entry(signal_, noted_);
  }
  IgnoredAtEntry(const IgnoredAtEntry&) = delete;
  IgnoredAtEntry& operator=(const IgnoredAtEntry&) = delete;

  // Whether the signal is ignored now.
  bool still_ignored() const {
    struct sigaction now {};
    return ::sigaction(signal_, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
  }

 private:
  int signal_;
  bool noted_;
  struct sigaction found_ {};
};

}  // namespace morvanta::test
