// How a libcurl failure becomes a morvanta::Error of kind http_client.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "platform/error.hpp"

namespace morvanta {

// The class of a libcurl result: a failure to connect (name resolution, the
// TCP connection, a proxy, or the TLS set-up and certificate check), the
// time-out, or anything else.
HttpFailure curl_failure(CURLcode code) noexcept;

// The error for a failed transfer: libcurl's message (`detail` from the
// error buffer, else the code's own text) classified by curl_failure, with
// the operating system's error as an Error::io cause when libcurl reports
// one for a connection, send or receive failure (`os_errno`, 0 for none).
Error curl_error(CURLcode code, std::string_view detail, long os_errno);

}  // namespace morvanta
