/*
 * Sends API requests and turns their failures into errors that carry the URL or the server's own
 * explanation. api_send is the center: it builds the request from the client's configuration and
 * token, awaits the HTTP client, then checks for no answer, an oversized body and the status, in
 * that order. Only a 2xx answer gets back to the caller, and decoding problems found later end in
 * throw_unexpected_answer.
 */
#include "client/api_client.hpp"

#include <fmt/format.h>

#include "http/status_reason.hpp"

namespace morvanta {

namespace asio = boost::asio;

namespace {

HttpSettings api_settings(std::chrono::milliseconds timeout) {
  HttpSettings settings;
  settings.user_agent = std::string(api_user_agent);
  settings.timeout = timeout;
  settings.max_body = api_max_answer;
  return settings;
}

// The answer's JSON "detail" when it is a string, else the fallback text.
std::string error_detail(const HttpResponse& response, std::string_view url) {
  if (!response.body_error) {
    try {
      json::Value answer = json::parse(response.body);
      if (const json::Value* detail = answer.find("detail"); detail && detail->is_string()) {
        return detail->as_string();
      }
    } catch (const Error&) {
      // Not JSON: the fallback below says what happened.
    }
  }
  if (response.status == 404) return fmt::format("{} was not found", url);
  return fmt::format("{} answered {}", url, status_text(response.status));
}

}  // namespace

ApiClient::ApiClient(asio::any_io_executor executor, ServerConfig config,
                     std::optional<std::string> token, std::chrono::milliseconds timeout)
    : config_(std::move(config)),
      token_(std::move(token)),
      http_(std::move(executor), api_settings(timeout)) {}

std::string request_url(const ApiClient& client, std::string_view path) {
  return request_url(client.config(), path);
}

// The client is held by reference and used again after the wait, so it must outlive the awaitable.
asio::awaitable<HttpResponse> api_send(const ApiClient& client, std::string method,
                                       std::string path, std::optional<std::string> json_body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = request_url(client, path);
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(json_body);
  }
  request.bearer_token = client.token();
  // Copied now because the request is moved away below, and the later messages still need the URL.
  std::string url = request.url;

  std::optional<Error> unreachable;
  HttpResponse response;
  try {
    response = co_await client.http().send(std::move(request));
  } catch (const Error& error) {
    // Other kinds of error pass through unchanged, without the "could not reach" context.
    if (!error.is(ErrorKind::http_client)) throw;
    unreachable = error;
  }
  if (unreachable) {
    const ErrorLink& failure = unreachable->underlying();
    std::string reason = failure.http == HttpFailure::timeout ? std::string("no answer in time")
                                                              : unreachable->chain().back().text;
    throw Error(std::move(*unreachable))
        .context(fmt::format("could not reach {}: {}", request_url(client, ""), reason));
  }
  // Comes before the status check, so an oversized 500 answer is reported by its size and
  // api_error_status gives 0 for it.
  if (response.body_too_large) {
    throw Error(fmt::format("the answer from {} is over {} MiB", url, api_max_answer >> 20));
  }
  if (response.status >= 200 && response.status <= 299) co_return response;
  throw Error::api(response.status, error_detail(response, url));
}

asio::awaitable<void> api_send_no_body(const ApiClient& client, std::string method,
                                       std::string path, std::optional<std::string> json_body) {
  co_await api_send(client, std::move(method), std::move(path), std::move(json_body));
}

std::uint16_t api_error_status(const Error& error) noexcept {
  const ErrorLink& link = error.underlying();
  return link.kind == ErrorKind::api ? link.status : 0;
}

// An HTTP client error keeps its kind instead of being wrapped as a decoding error, so callers can
// still tell a failed transfer from a malformed answer.
void throw_unexpected_answer(const Error& cause, std::string_view url) {
  // The report stops at the decoding error, so only this context reaches
  // the user; the reader's message stays beneath it for the curious.
  Error error = cause.is(ErrorKind::http_client) ? cause : Error::decode(cause);
  throw std::move(error).context(fmt::format("unexpected answer from {}", url));
}

}  // namespace morvanta
