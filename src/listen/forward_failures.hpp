// How a request to a local target fails, said the same whichever way it
// goes (the pool's connections or libcurl): the cancellation, the time-out,
// an answer that is not HTTP, and a name that could not be looked up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "http/name_lookup.hpp"
#include "platform/error.hpp"

namespace morvanta::listen {

Error cancelled();

Error timed_out();

// A status code of HTTP: three digits, from 100 to 599 (RFC 9110, section
// 15). An answer with another is not HTTP, whichever way it came.
constexpr bool is_http_status(unsigned code) noexcept { return code >= 100 && code <= 599; }

// An answer that is not HTTP, `how` saying what is wrong with it.
Error not_valid_http(std::string_view how);

// The same, by what its parser says of it.
Error not_valid_http(const boost::system::error_code& ec);

// Looks `host` up for `port` through what the client keeps, giving up at
// `deadline`: the addresses, or the exchange's error.
boost::asio::awaitable<LookedUp> look_up(KeptNames& names, const std::string& host, std::uint16_t port,
                                         std::chrono::steady_clock::time_point deadline, const char* what);

}  // namespace morvanta::listen
