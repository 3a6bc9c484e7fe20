#include "platform/icu_library.hpp"

#include <unicode/uvernum.h>

namespace morvanta {

// The symbol's name after ICU's renaming macros, e.g. "u_charType_72".
#define MORVANTA_ICU_SYMBOL(name) MORVANTA_ICU_QUOTE(name)
#define MORVANTA_ICU_QUOTE(name) #name

IcuLibrary::IcuLibrary() : library_("libicuuc.so." U_ICU_VERSION_SHORT) {
#define MORVANTA_ICU_BIND(name) library_.bind(name, MORVANTA_ICU_SYMBOL(name));
  MORVANTA_ICU_FUNCTIONS(MORVANTA_ICU_BIND)
#undef MORVANTA_ICU_BIND
}

const IcuLibrary& icu_library() {
  static const IcuLibrary library;
  return library;
}

}  // namespace morvanta
