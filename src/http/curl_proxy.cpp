/*
 * Picks proxy settings out of the process environment and breaks one setting into host, port and
 * who resolves the target's name. The two entry points share no state: from_process copies strings
 * unparsed, and proxy_address parses whichever one it is given. Parsing goes through a libcurl URL
 * handle, read part by part with url_part. An unusable setting gives an empty optional, while
 * libcurl running out of memory throws.
 */
#include "http/curl_proxy.hpp"

#include <memory>
#include <new>

#include "http/curl_library.hpp"
#include "platform/environment.hpp"

namespace morvanta {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_library().url_cleanup(url); }
};

// A part of the parsed URL, or nothing when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  const CurlLibrary& curl = curl_library();
  char* text = nullptr;
  // Flags of 0 ask for no default port, so a URL without one ends as nothing here, and
  // proxy_address can apply its own default.
  const CURLUcode code = curl.url_get(url, part, &text, 0);
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string copy(text);
  curl.free(text);
  return copy;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process() {
  ProxyEnvironment env_proxies;
  // An empty value moves on to the next name; when all are empty, the field stays empty.
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    env_proxies.http_proxy = environment_value(name);
    if (!env_proxies.http_proxy.empty()) break;
  }
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env_proxies.https_proxy = environment_value(name);
    if (!env_proxies.https_proxy.empty()) break;
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    env_proxies.no_proxy = environment_value(name);
    if (!env_proxies.no_proxy.empty()) break;
  }
  return env_proxies;
}

std::optional<ProxyAddress> proxy_address(std::string_view setting) {
  const CurlLibrary& curl = curl_library();
  std::unique_ptr<CURLU, UrlDeleter> url(curl.url());
  if (!url) throw std::bad_alloc();
  const std::string text(setting);
  // CURLU_NON_SUPPORT_SCHEME lets socks schemes through the parser; which schemes are accepted is
  // decided below.
  const CURLUcode code =
      curl.url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLUE_OK) return std::nullopt;
  ProxyAddress address;
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("http");
  const bool https = scheme == "https";
  address.target_looked_up_here = scheme == "socks4" || scheme == "socks5";
  if (!https && scheme != "http" && scheme != "socks4a" && scheme != "socks5h" &&
      !address.target_looked_up_here) {
    return std::nullopt;
  }
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  if (host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  address.host = std::move(*host);
  address.port = https ? 443 : 1080;
  if (std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT)) {
    unsigned long value = 0;
    for (char c : *port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so value cannot overflow: 65536 stops at 6553 * 10 + 6.
      if (value > 65535) return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(value);
  }
  return address;
}

}  // namespace morvanta
