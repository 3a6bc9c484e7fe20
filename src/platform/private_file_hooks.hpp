// Hooks for the tests of the whole-file writes: where a write in place
// stands, when a replacement has made its temporary file, and when a lock of
// a file is found held. Not for the program itself.
#pragma once

namespace morvanta::private_file_hooks {

enum class InPlaceStep {
  room_reserved,  // the room for the text is taken; nothing is written yet
  written,        // the text is written; the file is not yet cut to it
};

// Called, when set, at each step of a write in place, on the writing thread.
inline void (*in_place_step)(InPlaceStep) = nullptr;

// Called, when set, once a replacement (or a probe) has made its temporary
// file beside the file, before anything is written to it.
inline void (*temp_file_made)() = nullptr;

// Called, when set, when FileLock::of_file finds the file locked by another
// and starts to wait.
inline void (*lock_wait_begins)() = nullptr;

}  // namespace morvanta::private_file_hooks
