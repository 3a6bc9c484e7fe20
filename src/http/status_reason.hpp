// The standard reason phrases of HTTP status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvanta {

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view status_reason(std::uint16_t status) noexcept;

// The code and its phrase: "500 Internal Server Error", or
// "599 <unknown status code>" for a code without one.
std::string status_text(std::uint16_t status);

}  // namespace morvanta
