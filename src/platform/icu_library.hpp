// ICU's common library (libicuuc), loaded on first use instead of at the
// program's start: with its data library it takes a few milliseconds to map
// and relocate, which only the commands that map letter case, check
// international domain names or measure text for the live view need.
//
// The ICU headers still give the types and constants; the functions are
// called through this table, by the names the headers give them (ICU
// renames each C function with its version, u_charType to u_charType_72,
// and the table's members and the symbols looked up follow that).
#pragma once

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include "platform/shared_library.hpp"

namespace morvanta {

// The ICU functions the program uses.
#define MORVANTA_ICU_FUNCTIONS(X) \
  X(u_charType)                   \
  X(u_getIntPropertyValue)        \
  X(u_strFromUTF8WithSub)         \
  X(u_strToLower)                 \
  X(u_strToUTF8)                  \
  X(uidna_openUTS46)              \
  X(uidna_close)                  \
  X(uidna_nameToASCII_UTF8)

class IcuLibrary {
 public:
#define MORVANTA_ICU_DECLARE(name) decltype(&::name) name = nullptr;
  MORVANTA_ICU_FUNCTIONS(MORVANTA_ICU_DECLARE)
#undef MORVANTA_ICU_DECLARE

  // Loads libicuuc of the version the program was built with and binds
  // every function. Throws Error when that fails.
  IcuLibrary();

 private:
  SharedLibrary library_;
};

// The process's one IcuLibrary, loaded by the first call from any thread.
// Throws Error when ICU cannot be loaded (a later call tries again).
const IcuLibrary& icu_library();

}  // namespace morvanta
