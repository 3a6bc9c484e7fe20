// Where libcurl goes for a proxy: the proxy's host and port as libcurl reads
// them from a proxy setting (http_proxy and the like), so that the program
// can look the proxy's name up itself and hand libcurl the addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

struct ProxyAddress {
  std::string host;  // as written, an IPv6 address without brackets
  std::uint16_t port = 0;
  // libcurl looks the target's name up itself and hands the proxy its
  // address (socks4 and socks5), rather than handing the proxy the name.
  bool target_looked_up_here = false;
};

// The proxy `setting` names, read as libcurl reads it: a scheme of
// http:// when it has none, and port 1080 (443 for https://) when it gives
// none. Nothing for a setting libcurl would not take. Loads libcurl.
std::optional<ProxyAddress> proxy_address(std::string_view setting);

}  // namespace morvanta
