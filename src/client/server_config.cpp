#include "client/server_config.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/error.hpp"
#include "platform/white_space.hpp"

namespace morvanta {
namespace {

// For states that a validated server URL cannot reach.
[[noreturn]] void broken_invariant(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

Url parse_server_url(std::string_view text) {
  std::optional<Url> url;
  try {
    url = Url::parse(trim_white_space(text));
  } catch (Error& error) {
    throw std::move(error).context(fmt::format("invalid server URL `{}`", text));
  }
  // Checked first and never quoted: a password would otherwise show in this
  // and every later message, key the token stores and go to the service as
  // Basic credentials.
  if (!url->username().empty() || !url->password().empty()) {
    throw Error("the server URL must not hold a user name or password");
  }
  if ((url->scheme() != "http" && url->scheme() != "https") || !url->has_host()) {
    throw Error(fmt::format("the server URL must start with http:// or https://, got `{}`", text));
  }
  if (url->path() != "/" || url->query() || url->fragment()) {
    throw Error(fmt::format("the server URL must not have a path, query or fragment, got `{}`", text));
  }
  return std::move(*url);
}

ServerConfig server_config(std::string_view server) {
  Url url = parse_server_url(server);
  return ServerConfig{url, url};
}

ServerConfig server_config_with_api_url(ServerConfig config, std::string_view api_url) {
  config.api_url = parse_server_url(api_url);
  return config;
}

std::string request_url(const ServerConfig& config, std::string_view path) {
  std::string url(trim_url(config.api_url));
  url += path;
  return url;
}

Url relay_socket_url(const ServerConfig& config) {
  std::optional<Url> url;
  try {
    url = config.server.join("relay/websocket?vsn=2.0.0");
  } catch (const Error&) {
    broken_invariant("static path");
  }
  if (!url->set_scheme(config.server.scheme() == "https" ? "wss" : "ws")) {
    broken_invariant("ws and wss are valid here");
  }
  return std::move(*url);
}

std::string_view trim_url(const Url& url) noexcept {
  std::string_view text = url.href();
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string fmt_trimmed_url(const Url& url) {
  std::string text = url.href_without_credentials();
  while (text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace morvanta
