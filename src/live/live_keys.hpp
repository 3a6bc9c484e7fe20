// The live view's reaction to the keyboard.
#pragma once

#include "live/widgets.hpp"

namespace morvanta::live {

class LiveView;

// Moves the selection, edits or applies the filter line, sets `quit` or
// records the action a key asks for in `pending`. Only presses count.
void handle_key(LiveView& view, const KeyEvent& key);

// A run of keys, as handle_key applies them one after the other, with the
// list filtered once for the run rather than once a key (a long paste into
// the filter line): apply_key applies one key, but leaves the selection's
// return to the first visible row after an edit of the filter line to
// settle_keys (or to the next key outside the filter line), which the
// caller calls once the run is applied, before anything else reads the
// view. handle_key(view, key) is apply_key then settle_keys.
void apply_key(LiveView& view, const KeyEvent& key);
void settle_keys(LiveView& view);

}  // namespace morvanta::live
