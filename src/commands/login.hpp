// The account commands: `login`, `logout` and `whoami`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/server_config.hpp"
#include "records/account.hpp"

namespace morvanta {

// `login`: the device-code sign-in; everything it prints comes from there.
boost::asio::awaitable<void> login_command(ServerConfig config, bool open_browser);

// `logout`: ends the session on the service (an answer of 401 counts as
// ended) and forgets the server's token. Without a stored token it prints
// "You are not signed in." and succeeds without sending anything. A token
// that cannot be removed once the session has ended is an error that says
// so ("the session has ended on the server, but its token could not be
// removed").
boost::asio::awaitable<void> logout_command(ServerConfig config);

// `whoami`: prints whoami_text of the signed-in session.
boost::asio::awaitable<void> whoami_command(ServerConfig config);

// The user's email, then per organization "{name} ({role})" and per project
// "  {id}  {name}  [{kinds}]", each line ending in "\n", texts as the service
// sent them.
std::string whoami_text(const records::Session& session);

}  // namespace morvanta
