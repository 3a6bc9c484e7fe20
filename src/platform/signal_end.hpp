// A signal taken at its default action: a stop, or the end of the process
// as the signal ends it (the status a shell reads as "killed by it").
#pragma once

namespace morvanta {

// Raises `signal` in the calling thread with its default action, whatever
// handler or mask this program has for it, then puts the action and the
// thread's mask back as found. Returns once the action is over (a stop, once
// continued; a signal whose default is to be ignored). Async-signal-safe.
void raise_with_default_action(int signal) noexcept;

// Ends the process by `signal` as its default action would; should that
// action not end it, ends it with status 128 + signal. Whatever the program
// holds (the terminal, files) must have been given back before.
// Async-signal-safe.
[[noreturn]] void end_by_signal(int signal) noexcept;

// Thrown through a command's flow when a signal that ends the program came
// while it waited on something it had to end first (the user's editor): what
// it held is given back by then. main ends the process by `signal` once the
// runtime has stopped.
struct EndedBySignal {
  int signal = 0;
};

}  // namespace morvanta
