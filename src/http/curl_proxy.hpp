// Where libcurl goes for a proxy: the proxy settings of the environment as
// libcurl reads them (upper-case HTTP_PROXY is ignored on purpose), and the
// proxy's host and port as libcurl reads them from a setting, so that the
// program can look the proxy's name up itself and hand libcurl the addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The proxies of the environment, read as libcurl reads them.
struct ProxyEnvironment {
  std::string http_proxy;  // http_proxy, else all_proxy, else ALL_PROXY
  std::string no_proxy;    // no_proxy, else NO_PROXY
  // https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY
  std::string https_proxy = {};

  static ProxyEnvironment from_process();
};

struct ProxyAddress {
  std::string host;  // as written, an IPv6 address without brackets
  std::uint16_t port = 0;
  // libcurl looks the target's name up itself and hands the proxy its
  // address (socks4 and socks5), rather than handing the proxy the name.
  bool target_looked_up_here = false;
};

// The proxy `setting` names, read as libcurl reads it: a scheme of
// http:// when it has none, and port 1080 (443 for https://) when it gives
// none. Nothing for a setting libcurl would not take. Loads libcurl; throws
// std::bad_alloc when libcurl runs out of memory reading it.
std::optional<ProxyAddress> proxy_address(std::string_view setting);

}  // namespace morvanta
