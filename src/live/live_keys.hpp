// The live view's reaction to the keyboard.
#pragma once

#include "live/widgets.hpp"

namespace morvanta::live {

class LiveView;

// Moves the selection, edits or applies the filter line, sets `quit` or
// records the action a key asks for in `pending`. Only presses count.
void handle_key(LiveView& view, const KeyEvent& key);

}  // namespace morvanta::live
