// Hooks for the tests of what watches signals: the note of one signal, as if
// the program had been started with it ignored, or not. Not for the program
// itself.
#pragma once

namespace morvanta::signals_at_entry_hooks {

void set_ignored_at_entry(int signal, bool is_ignored) noexcept;

}  // namespace morvanta::signals_at_entry_hooks
