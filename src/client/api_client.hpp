// The client of the service's HTTP API and its request functions.
//
// Every API call goes through api_send, which builds the URL from the API
// base, attaches the bearer token and the JSON body, and turns every failure
// into one of a few forms:
//   - no answer: "could not reach {}: {}" (the API base URL, then "no answer
//     in time" or the innermost cause's text) over the HTTP client's error;
//   - a status outside 200-299: Error::api(status, detail), the detail being
//     the answer's JSON "detail" string, else "{} was not found" (404) or
//     "{} answered {}" with the full URL and the status with its phrase;
//   - an answer body over 64 MiB: "the answer from {} is over 64 MiB" with
//     the full URL, whatever the status;
//   - a success answer that does not decode: "unexpected answer from {}"
//     with the full URL, over a decoding error (ErrorKind::decode) and
//     the reader's message beneath it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client/server_config.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "platform/error.hpp"

namespace morvanta {

inline constexpr std::string_view api_user_agent = "morvanta-cli/0.2.0";
inline constexpr std::chrono::milliseconds api_timeout = std::chrono::seconds(30);
// The largest answer body read; a longer one is refused.
inline constexpr std::size_t api_max_answer = std::size_t{64} << 20;

// A server configuration, the token when signed in, and one HTTP client.
// Copies share the HTTP client and its connections.
class ApiClient {
 public:
  // The client for `config`, signed in when `token` is given. `timeout` is
  // for tests; the service is always given 30 s.
  ApiClient(boost::asio::any_io_executor executor, ServerConfig config,
            std::optional<std::string> token,
            std::chrono::milliseconds timeout = api_timeout);

  const ServerConfig& config() const noexcept { return config_; }
  const std::optional<std::string>& token() const noexcept { return token_; }
  const HttpClient& http() const noexcept { return http_; }

 private:
  ServerConfig config_;
  std::optional<std::string> token_;
  HttpClient http_;
};

// The API base URL without its trailing "/" followed by `path` as it is.
std::string request_url(const ApiClient& client, std::string_view path);

// Sends one request; `json_body`, when given, is sent with the JSON content
// type. Returns a 2xx answer with its body; throws the errors above.
boost::asio::awaitable<HttpResponse> api_send(const ApiClient& client, std::string method,
                                              std::string path,
                                              std::optional<std::string> json_body = std::nullopt);

// api_send, dropping the answer.
boost::asio::awaitable<void> api_send_no_body(const ApiClient& client, std::string method,
                                              std::string path,
                                              std::optional<std::string> json_body = std::nullopt);

// The status of the Error::api that `error` is or wraps; 0 when it holds none.
std::uint16_t api_error_status(const Error& error) noexcept;

// Decodes a success answer as T, or throws "unexpected answer from {}"
// (with `url`) over a decoding error.
template <class T>
T decode_answer(const HttpResponse& response, std::string_view url);

// Throws "unexpected answer from {}" over `cause`.
[[noreturn]] void throw_unexpected_answer(const Error& cause, std::string_view url);

template <class T>
T decode_answer(const HttpResponse& response, std::string_view url) {
  try {
    return decode_json<T>(response.read_body());
  } catch (const Error& error) {
    throw_unexpected_answer(error, url);
  }
}

// The coroutines take their texts by value: an awaitable may be awaited
// after the caller's temporaries are gone.
template <class T>
boost::asio::awaitable<T> api_request_json(const ApiClient& client, std::string method,
                                           std::string path,
                                           std::optional<std::string> json_body = std::nullopt) {
  std::string url = request_url(client, path);
  HttpResponse response = co_await api_send(client, std::move(method), std::move(path),
                                            std::move(json_body));
  co_return decode_answer<T>(response, url);
}

template <class T>
boost::asio::awaitable<T> api_get_json(const ApiClient& client, std::string path) {
  return api_request_json<T>(client, "GET", std::move(path));
}

template <class T, class Body>
boost::asio::awaitable<T> api_post_json(const ApiClient& client, std::string path,
                                        const Body& body) {
  return api_request_json<T>(client, "POST", std::move(path), encode_json(body));
}

template <class T, class Body>
boost::asio::awaitable<T> api_patch_json(const ApiClient& client, std::string path,
                                         const Body& body) {
  return api_request_json<T>(client, "PATCH", std::move(path), encode_json(body));
}

}  // namespace morvanta
