// Opening a web link in the user's browser through the desktop's opener.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace morvanta {

// Whether the link is one we hand to the browser: it starts with http:// or
// https:// (scheme in any case) and holds no blank or control character.
bool is_web_link(std::string_view url);

// Runs `xdg-open` with the link as its only argument (no shell in between),
// with standard input, output and error on /dev/null, and waits for it to end
// without blocking the runtime. True when it started and exited with code 0.
// A link that is not a web link is never handed over: the result is false.
boost::asio::awaitable<bool> open_in_browser(std::string url);

}  // namespace morvanta
