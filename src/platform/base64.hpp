// Base64 with the standard alphabet ("+" and "/") and "=" padding.
#pragma once

#include <string>
#include <string_view>

namespace morvanta {

std::string base64_encode(std::string_view bytes);

// Strict: padded to a multiple of four, no white space, and the unused bits
// of the last symbol zero, so that every text has one meaning. Throws Error
// with a short description of the fault ("invalid byte 0x0a at offset 4").
std::string base64_decode(std::string_view text);

}  // namespace morvanta
