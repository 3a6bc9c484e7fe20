// The signed-in API client of a command: the stored token of the server.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "client/api_client.hpp"
#include "client/server_config.hpp"

namespace morvanta {

// Opens the token store and builds the client with this server's token.
// Errors, before anything is sent: "no config directory to keep the login
// in; set MORVANTA_CONFIG_DIR", or not signed in ("You are not signed in.").
ApiClient authed_client(boost::asio::any_io_executor executor, ServerConfig config);

}  // namespace morvanta
