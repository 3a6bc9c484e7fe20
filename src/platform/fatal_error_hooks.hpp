// Hooks for the tests of the fatal end: the moment main's report of an
// error is under way. Not for the program itself.
#pragma once

namespace morvanta::fatal_error_hooks {

// Called, when set, by write_error_report once it has the turn to write and
// before it writes; it may take its time (a slow terminal).
inline void (*report_under_way)() = nullptr;

}  // namespace morvanta::fatal_error_hooks
