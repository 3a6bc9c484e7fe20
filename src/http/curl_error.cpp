/*
 * Turns a libcurl result code into an Error in two steps: curl_failure sorts the code into a
 * class, and curl_error joins that class to a message and, for socket failures, to the system
 * error as its cause.
 */
#include "http/curl_error.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "http/curl_library.hpp"

namespace morvanta {

HttpFailure curl_failure(CURLcode code) noexcept {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return HttpFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timeout;
    default:
      // A code not listed above lands here, including send and receive failures, which can still
      // carry a system cause.
      return HttpFailure::other;
  }
}

Error curl_error(CURLcode code, std::string_view detail, long os_errno) {
  std::string text = detail.empty() ? curl_library().easy_strerror(code) : std::string(detail);
  Error error = Error::http_client(curl_failure(code), std::move(text));
  // libcurl keeps the last errno of any connection attempt, so it only says
  // something about the failures that come from the socket itself.
  bool from_socket = code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
  // EINPROGRESS and EAGAIN only say that a non-blocking call has yet to finish, so they would name
  // no real cause.
  if (from_socket && os_errno != 0 && os_errno != EINPROGRESS && os_errno != EAGAIN) {
    auto ec = std::make_error_code(static_cast<std::errc>(os_errno));
    error.caused_by(Error::io(ec, ec.message()));
  }
  return error;
}

}  // namespace morvanta
