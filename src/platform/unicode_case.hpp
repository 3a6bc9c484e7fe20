// Letter case of Unicode text, where a text is compared the way people read
// it rather than byte for byte (see ascii.hpp for the ASCII-only folding).
#pragma once

#include <string>
#include <string_view>

namespace morvanta {

// `text` with the full Unicode lower-case mapping, final sigma included
// ("ΣΑΣ" gives "σας", "İ" gives "i̇"). A malformed UTF-8 stretch becomes
// U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace morvanta
