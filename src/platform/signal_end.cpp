/*
 * Takes a signal at its default action by setting that action, unblocking and raising the signal,
 * then restoring both settings.
 */
#include "platform/signal_end.hpp"

#include <signal.h>

#include <cstdlib>

namespace morvanta {

void raise_with_default_action(int signal) noexcept {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  ::sigemptyset(&by_default.sa_mask);
  struct sigaction found {};
  ::sigaction(signal, &by_default, &found);
  // A pending signal is delivered on unblocking, so the default action must be in place already.
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  sigset_t mask;
  ::pthread_sigmask(SIG_UNBLOCK, &only, &mask);
  ::raise(signal);
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(signal, &found, nullptr);
}

void end_by_signal(int signal) noexcept {
  raise_with_default_action(signal);
  std::_Exit(128 + signal);
}

}  // namespace morvanta
