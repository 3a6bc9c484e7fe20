// The final report of a failed command: its category, the one-line text of
// the error chain, the hint line and the process exit code.
//
// main prints "Error: " + error_chain_text(e), then error_hint(...) on a line
// of its own when there is one, and exits with error_exit_code(category).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace morvanta {

// In this order; each has its exit code and hint (see error_exit_code and
// error_hint).
enum class ErrorCategory : std::uint8_t { other, unauthorized, not_found, unavailable };

// Decided by the underlying error beneath the context messages (not signed
// in, an API status, a relay refusal), else by is_network_error.
ErrorCategory error_category(const Error& error);

// True when any link of the chain, causes included, is an HTTP client failure
// to connect or time-out, any WebSocket client error, or an I/O error of kind
// connection refused, not connected or timed out.
bool is_network_error(const Error& error);

// The chain's messages joined with ": ", cut before the first HTTP client
// error (the request layer's context above it already says what went wrong).
// A chain that begins with an HTTP client error is shown whole rather than
// as an empty text.
std::string error_chain_text(const Error& error);

// The hint for the category, left out when the text already names a command
// ("morvanta ") or an option ("--").
std::optional<std::string_view> error_hint(ErrorCategory category, std::string_view text);

// 1, 3, 4 or 5.
int error_exit_code(ErrorCategory category) noexcept;

}  // namespace morvanta
