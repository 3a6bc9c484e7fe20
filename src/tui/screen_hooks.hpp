// Hooks for the tests of the screen: the moment a thread has taken the
// terminal's restore and is about to give the terminal back. Not for the
// program itself.
#pragma once

namespace morvanta::tui::screen_hooks {

// Called, when set, by whichever thread gives the terminal back (the
// screen's own as it goes, another at the end of the process, a crash's
// handler), once it has taken the restore and before it puts anything
// back; it may take its time (a slow terminal). Must be async-signal-safe.
inline void (*restore_under_way)() = nullptr;

}  // namespace morvanta::tui::screen_hooks
