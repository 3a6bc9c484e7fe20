/*
 * Binds ncursesw's functions and variables by name into one table, built once and then shared.
 */
#include "tui/curses_library.hpp"

namespace morvanta::tui {

CursesLibrary::CursesLibrary() : library_("libncursesw.so.6") {
#define MORVANTA_CURSES_BIND(name) library_.bind(name, #name);
  MORVANTA_CURSES_FUNCTIONS(MORVANTA_CURSES_BIND)
#undef MORVANTA_CURSES_BIND
  stdscr_ = static_cast<WINDOW**>(library_.symbol("stdscr"));
  // Addresses are kept rather than values, as newterm and start_color set these variables later.
  curscr_ = static_cast<WINDOW**>(library_.symbol("curscr"));
  colors_ = static_cast<int*>(library_.symbol("COLORS"));
}

const CursesLibrary& curses_library() {
  static const CursesLibrary library;
  return library;
}

}  // namespace morvanta::tui
