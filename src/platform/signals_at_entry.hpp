// The signals this program was started with ignored. A parent that starts a
// program with a signal ignored means it to stay ignored: `nohup` ignores
// SIGHUP, and a shell without job control starts a job with `&` with SIGINT
// and SIGQUIT ignored, so that a Ctrl-C meant for the foreground does not
// reach it. Nothing of this program watches such a signal (a watch would put
// a handler in its place, and its default action back when it goes), and
// the programs it starts get it ignored too.
#pragma once

#include <signal.h>

namespace morvanta {

// Takes note of the signals ignored now. main calls it first of all, before
// anything sets the action of a signal; the note is also taken as the
// program is loaded, for a process that does not take it itself (a test).
void note_signals_ignored_at_entry() noexcept;

// Whether `signal` was ignored when the note was taken. Async-signal-safe
// once the note is taken.
bool ignored_at_entry(int signal) noexcept;

// Every signal but those ignored at entry: the ones to set to their default
// action in a program this one starts.
sigset_t all_but_ignored_at_entry() noexcept;

}  // namespace morvanta
