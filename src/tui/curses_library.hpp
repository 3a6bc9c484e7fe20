// ncursesw, loaded on first use instead of at the program's start: only the
// live view draws with it, and every other command would otherwise pay for
// mapping and relocating it and its terminfo library.
//
// <curses.h> (included here with its function-like macros off, so that
// each call is one of the functions below) still gives the types and
// constants; the functions and the library's few variables are reached
// through this table.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS 1
#endif
#include <curses.h>

#include "platform/shared_library.hpp"

namespace morvanta::tui {

// The ncursesw functions the screen uses (tigetstr and termname come from
// the terminfo library beneath it).
#define MORVANTA_CURSES_FUNCTIONS(X) \
  X(newterm)                         \
  X(set_term)                        \
  X(endwin)                          \
  X(termname)                        \
  X(tigetstr)                        \
  X(raw)                             \
  X(noecho)                          \
  X(nonl)                            \
  X(keypad)                          \
  X(typeahead)                       \
  X(curs_set)                        \
  X(clear)                           \
  X(refresh)                         \
  X(clearok)                         \
  X(reset_prog_mode)                 \
  X(resize_term)                     \
  X(getmaxy)                         \
  X(getmaxx)                         \
  X(has_colors)                      \
  X(start_color)                     \
  X(use_default_colors)              \
  X(init_pair)                       \
  X(setcchar)                        \
  X(mvadd_wch)

class CursesLibrary {
 public:
#define MORVANTA_CURSES_DECLARE(name) decltype(&::name) name = nullptr;
  MORVANTA_CURSES_FUNCTIONS(MORVANTA_CURSES_DECLARE)
#undef MORVANTA_CURSES_DECLARE

  // Loads libncursesw.so.6 and binds every function and variable. Throws
  // Error when that fails.
  CursesLibrary();

  // The library's variables: the current screen's window, the terminal's
  // own image of it, and the number of colours the terminal has.
  WINDOW* standard_window() const noexcept { return *stdscr_; }
  WINDOW* current_window() const noexcept { return *curscr_; }
  int colours() const noexcept { return *colors_; }

 private:
  SharedLibrary library_;
  WINDOW** stdscr_ = nullptr;
  WINDOW** curscr_ = nullptr;
  int* colors_ = nullptr;
};

// The process's one CursesLibrary, loaded by the first call from any thread.
// Throws Error when ncursesw cannot be loaded (a later call tries again).
const CursesLibrary& curses_library();

}  // namespace morvanta::tui
