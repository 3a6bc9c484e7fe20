// The machine's host name, as the sign-in names the client after it.
#pragma once

#include <string>
#include <string_view>

namespace morvanta {

// The host name from gethostname(), as UTF-8 text: a byte sequence that is
// not valid UTF-8 is replaced by U+FFFD. Empty when the name can't be had.
std::string host_name();

}  // namespace morvanta
