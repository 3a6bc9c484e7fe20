// For tests: runs the scope as a program started with a signal ignored (as
// `nohup` starts one with SIGHUP ignored): the signal is ignored and noted
// as ignored at entry until the end of the scope, then its action is put
// back as found and the note taken again.
#pragma once

#include <signal.h>

#include "platform/signals_at_entry.hpp"

namespace morvanta::test {

class IgnoredAtEntry {
 public:
  explicit IgnoredAtEntry(int signal) : signal_(signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(signal_, &ignore, &found_);
    note_signals_ignored_at_entry();
  }
  ~IgnoredAtEntry() {
    ::sigaction(signal_, &found_, nullptr);
    note_signals_ignored_at_entry();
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
  struct sigaction found_ {};
};

}  // namespace morvanta::test
