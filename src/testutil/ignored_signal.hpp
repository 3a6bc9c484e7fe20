// For tests: runs the scope as a program started with a signal ignored (as
// `nohup` starts one with SIGHUP ignored), or with it at its default action
// (as a shell starts a job in the foreground): the signal has that action
// and is noted as ignored at entry or not until the end of the scope, then
// its action and its note are put back as found. A test that sends the
// program SIGINT or SIGQUIT to be heard says so with DefaultAtEntry: a
// script that starts the tests with `&` starts them with both ignored.
#pragma once

#include <signal.h>

#include "platform/signals_at_entry.hpp"
#include "platform/signals_at_entry_hooks.hpp"

namespace morvanta::test {

class ActionAtEntry {
 public:
  ActionAtEntry(int signal, void (*action)(int)) : signal_(signal), noted_(ignored_at_entry(signal)) {
    struct sigaction at_entry {};
    at_entry.sa_handler = action;
    ::sigemptyset(&at_entry.sa_mask);
    ::sigaction(signal_, &at_entry, &found_);
    signals_at_entry_hooks::set_ignored_at_entry(signal_, action == SIG_IGN);
  }
  ~ActionAtEntry() {
    ::sigaction(signal_, &found_, nullptr);
    signals_at_entry_hooks::set_ignored_at_entry(signal_, noted_);
  }
  ActionAtEntry(const ActionAtEntry&) = delete;
  ActionAtEntry& operator=(const ActionAtEntry&) = delete;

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

class IgnoredAtEntry : public ActionAtEntry {
 public:
  explicit IgnoredAtEntry(int signal) : ActionAtEntry(signal, SIG_IGN) {}
};

class DefaultAtEntry : public ActionAtEntry {
 public:
  explicit DefaultAtEntry(int signal) : ActionAtEntry(signal, SIG_DFL) {}
};

}  // namespace morvanta::test
