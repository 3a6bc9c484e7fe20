// The validated server and API base URLs, and every URL derived from them.
#pragma once

#include <string>
#include <string_view>

#include "http/url.hpp"

namespace morvanta {

// Built once by the command runner and copied wherever the service is reached.
struct ServerConfig {
  Url server;   // http or https, a host, an optional port, path "/", nothing more
  Url api_url;  // base of every API request; `server` unless --api-url gives another
};

// Trims Unicode white space, parses an absolute URL and checks that it is an
// http(s) URL with a host, no user name or password, and nothing after
// "host[:port]/". Errors quote the text as given, except the one about
// credentials:
//   "invalid server URL `{}`" (over the parser's reason),
//   "the server URL must not hold a user name or password" (not quoted),
//   "the server URL must start with http:// or https://, got `{}`",
//   "the server URL must not have a path, query or fragment, got `{}`".
Url parse_server_url(std::string_view text);

// A configuration whose API base is the server itself.
ServerConfig server_config(std::string_view server);

// Replaces the API base with the parsed --api-url text.
ServerConfig server_config_with_api_url(ServerConfig config, std::string_view api_url);

// The API base without its trailing "/" characters followed by `path` as it
// is ("/api/session"); nothing is escaped or normalised.
std::string request_url(const ServerConfig& config, std::string_view path);

// The relay's WebSocket URL: "relay/websocket?vsn=2.0.0" resolved against the
// server URL, with the scheme wss for an https server and ws otherwise.
Url relay_socket_url(const ServerConfig& config);

// A URL's text without its trailing "/" characters: the key of the stores
// and the server's name in messages (a server URL holds no credentials).
std::string_view trim_url(const Url& url) noexcept;

// How a target URL is shown: its text without its user name and password
// (either may be a secret) and without its trailing "/" characters.
std::string fmt_trimmed_url(const Url& url);

}  // namespace morvanta
