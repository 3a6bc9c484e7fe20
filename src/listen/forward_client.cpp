#include "listen/forward_client.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>

#include "http/connect_first.hpp"
#include "http/curl_proxy.hpp"
#include "http/name_lookup.hpp"
#include "http/percent_encoding.hpp"
#include "listen/forward_failures.hpp"
#include "listen/forward_pool.hpp"
#include "platform/ascii.hpp"
#include "platform/base64.hpp"
#include "platform/cancellation.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Whether a delivered header is left out: it describes the connection the
// request travels on, or its framing there, rather than the request, or it
// is an Expect (the whole body goes at once, so nothing waits for a
// go-ahead), or a Proxy-Authorization (the sender's credentials for a hop of
// its own). `named` holds the names the request's Connection headers list.
bool is_left_out_header(std::string_view name, const std::vector<std::string>& named) {
  static constexpr std::array<std::string_view, 10> always{
      "connection", "content-length", "expect",  "keep-alive", "proxy-authorization",
      "proxy-connection", "te",       "trailer", "transfer-encoding", "upgrade"};
  const auto same = [name](std::string_view other) { return equals_ignoring_ascii_case(name, other); };
  return std::any_of(always.begin(), always.end(), same) || std::any_of(named.begin(), named.end(), same);
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const HttpHeader& h) { return equals_ignoring_ascii_case(h.first, name); });
}

}  // namespace

bool no_proxy_covers(std::string_view list, std::string_view host) {
  host = bare_host(host);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Whether `entry` covers the host: gives false, which ends the search.
  const auto misses = [host](std::string_view entry) {
    if (entry == "*") return false;
    entry = bare_host(entry);
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty() || entry.size() > host.size()) return true;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (!equals_ignoring_ascii_case(tail, entry)) return true;
    return tail.size() != host.size() && host[host.size() - entry.size() - 1] != '.';
  };
  return !for_each_list_item(list, misses);
}

ForwardRequest forward_request(const Url& url, std::string method, std::vector<HttpHeader> headers,
                               std::string body) {
  HttpRequest http{.method = std::move(method), .url = {}, .headers = {}, .body = std::nullopt,
                   .bearer_token = std::nullopt};
  http.headers = std::move(headers);
  check_request_head(http);  // the delivered headers, before any is left out
  std::vector<HttpHeader> delivered = std::move(http.headers);

  std::vector<std::string> named;
  for (const auto& [name, value] : delivered) {
    if (!equals_ignoring_ascii_case(name, "connection")) continue;
    for_each_list_item(value, [&named](std::string_view token) {
      if (!token.empty()) named.emplace_back(token);
      return true;
    });
  }
  // One Host header, first: the request's own (the first of them), else
  // the target's host and port.
  std::string origin(url.host());
  if (url.port()) origin.append(":").append(std::to_string(*url.port()));
  std::optional<std::string> host;
  std::vector<HttpHeader> kept;
  kept.reserve(delivered.size());
  for (auto& header : delivered) {
    if (is_left_out_header(header.first, named)) continue;
    if (equals_ignoring_ascii_case(header.first, "host")) {
      if (!host) host = std::move(header.second);
      continue;
    }
    kept.push_back(std::move(header));
  }
  std::vector<HttpHeader>& sent = http.headers;
  sent.reserve(kept.size() + 3);
  sent.emplace_back("Host", host ? std::move(*host) : origin);
  // A user name or password in the target's URL goes as Basic credentials,
  // decoded, unless the request brings its own.
  if (!has_header(kept, "authorization") && (!url.username().empty() || !url.password().empty())) {
    const std::string credentials = percent_decode(url.username()) + ":" + percent_decode(url.password());
    sent.emplace_back("Authorization", "Basic " + base64_encode(credentials));
  }
  std::move(kept.begin(), kept.end(), std::back_inserter(sent));
  // A GET or DELETE without a body gets no "Content-Length: 0".
  const std::string& verb = http.method;
  if (!body.empty() || verb == "POST" || verb == "PUT" || verb == "PATCH") {
    sent.emplace_back("Content-Length", std::to_string(body.size()));
    http.body = std::move(body);
  }

  std::string target = url.path();
  if (url.query()) target.append("?").append(*url.query());
  http.url = url.scheme() + "://" + origin + target;
  return ForwardRequest{.url = url, .target = std::move(target), .http = std::move(http)};
}

struct ForwardClientState {
  ForwardClientState(const asio::any_io_executor& executor, ForwardSettings s)
      : settings(std::move(s)),
        curl(executor, HttpSettings{.user_agent = {},
                                    .timeout = settings.timeout,
                                    .redirects = RedirectPolicy::none,
                                    .max_body = settings.max_body,
                                    .reuse_connections = false,
                                    .default_accept = false,
                                    .path_as_is = true,
                                    .proxies = settings.proxies,
                                    .http_1_1_only = true}),
        pool(std::make_shared<ForwardPool>(executor, settings, names)) {}

  bool pooled(const Url& url) const {
    return url.scheme() == "http" &&
           (settings.proxies.http_proxy.empty() || no_proxy_covers(settings.proxies.no_proxy, url.host()));
  }

  ForwardSettings settings;
  HttpClient curl;
  // What the targets' and proxies' names resolved to, for both ways.
  std::shared_ptr<KeptNames> names = std::make_shared<KeptNames>();
  std::shared_ptr<ForwardPool> pool;
};

namespace {

// The names libcurl would look up for a request to `url`: the proxy's when
// one takes the request, and the target's when none does, or when the
// proxy is handed the target's address rather than its name (SOCKS 4 and
// 5). libcurl decides on no_proxy by the name alone, as no_proxy_covers
// does, so the two agree.
struct CurlName {
  std::string host;
  std::uint16_t port;
  const char* what;
};

std::vector<CurlName> curl_names(const ProxyEnvironment& proxies, const Url& url) {
  const bool https = url.scheme() == "https";
  const std::string& proxy = https ? proxies.https_proxy : proxies.http_proxy;
  std::vector<CurlName> names;
  bool target = true;
  if (!proxy.empty() && !no_proxy_covers(proxies.no_proxy, url.host())) {
    std::optional<ProxyAddress> address = proxy_address(proxy);
    // A setting libcurl cannot read fails the request there.
    if (address) names.push_back({std::move(address->host), address->port, "proxy"});
    target = address && address->target_looked_up_here;
  }
  if (target) {
    names.push_back({std::string(bare_host(url.host())),
                     url.port_or_default().value_or(https ? 443 : 80), "host"});
  }
  return names;
}

// "host:port:address,..." for libcurl.
std::string resolve_entry(const CurlName& name, const ResolvedEndpoints& endpoints) {
  std::string entry = name.host + ":" + std::to_string(name.port) + ":";
  bool first = true;
  for (const auto& endpoint : endpoints) {
    if (!first) entry += ",";
    first = false;
    const auto address = endpoint.address();
    entry += address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  }
  return entry;
}

// Whether `error` comes of a socket that could not be opened for want of a
// descriptor or memory (is_local_shortage).
bool for_want_of_a_socket(const Error& error) {
  const auto& chain = error.chain();
  return std::any_of(chain.begin(), chain.end(), [](const ErrorLink& link) {
    return link.kind == ErrorKind::io && is_local_shortage(boost::system::error_code(link.code));
  });
}

// A request through libcurl, whose names are looked up here first, within
// the request's time-out, which libcurl is given what is left of.
asio::awaitable<HttpResponse> curl_send(std::shared_ptr<ForwardClientState> state, Url url,
                                        HttpRequest request) {
  const auto deadline = Clock::now() + state->settings.timeout;
  // The names whose addresses were kept from an earlier lookup: sent to be
  // looked up again when libcurl connects to none of them (but for want of
  // a socket of our own).
  std::vector<std::string> kept;
  for (CurlName& name : curl_names(state->settings.proxies, url)) {
    boost::system::error_code literal;
    (void)asio::ip::make_address(name.host, literal);
    if (!literal) continue;
    const LookedUp looked_up = co_await look_up(*state->names, name.host, name.port, deadline, name.what);
    request.resolved.push_back(resolve_entry(name, looked_up.endpoints));
    if (looked_up.kept) kept.push_back(name.host);
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) throw timed_out();
  request.timeout = left;
  HttpResponse response;
  try {
    response = co_await state->curl.send(std::move(request));
  } catch (const Error& e) {
    const ErrorLink& failure = e.underlying();
    if (failure.kind == ErrorKind::http_client && failure.http == HttpFailure::connect &&
        !for_want_of_a_socket(e)) {
      for (const std::string& host : kept) state->names->look_up_again(host);
    }
    // An answer libcurl's way finds is not HTTP, said as the pool says it.
    if (failure.kind == ErrorKind::http_client && failure.http == HttpFailure::not_http) {
      throw not_valid_http(failure.detail);
    }
    throw;
  }
  if (!is_http_status(response.status)) throw not_valid_http(http::error::bad_status);
  if (response.body_error && !response.body_too_large) throw *response.body_error;
  co_return response;
}

// The request's own failure, or the cancellation when the wait for it was
// cancelled: that is read from the wait's cancellation state, never from the
// error a failure shows (a socket that could not be opened may show as
// operation_aborted too).
asio::awaitable<HttpResponse> unless_cancelled(asio::awaitable<HttpResponse> request) {
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  try {
    co_return co_await std::move(request);
  } catch (const Error&) {
    if (is_cancelled(cancellation)) throw cancelled();
    throw;
  } catch (const boost::system::system_error&) {
    // What Asio throws at a coroutine's next wait once it is cancelled.
    if (is_cancelled(cancellation)) throw cancelled();
    throw;
  }
}

}  // namespace

ForwardClient::ForwardClient(asio::any_io_executor executor, ForwardSettings settings)
    : state_(std::make_shared<ForwardClientState>(std::move(executor), std::move(settings))) {}

std::chrono::milliseconds ForwardClient::timeout() const noexcept { return state_->settings.timeout; }

std::size_t ForwardClient::connections_opened() const noexcept { return state_->pool->connections_opened(); }

asio::awaitable<HttpResponse> ForwardClient::send(ForwardRequest request) const {
  std::shared_ptr<ForwardClientState> state = state_;
  if (!state->pooled(request.url)) {
    co_return co_await unless_cancelled(
        curl_send(std::move(state), std::move(request.url), std::move(request.http)));
  }
  std::shared_ptr<ForwardPool> pool = state->pool;
  if (co_await asio::this_coro::executor == pool->executor()) {
    co_return co_await unless_cancelled(ForwardPool::exchange(std::move(pool), std::move(request)));
  }
  asio::any_io_executor executor = pool->executor();
  co_return co_await unless_cancelled(asio::co_spawn(
      executor, ForwardPool::exchange(std::move(pool), std::move(request)), asio::use_awaitable));
}

}  // namespace morvanta::listen
