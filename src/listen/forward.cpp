#include "listen/forward.hpp"

#include <array>
#include <optional>
#include <utility>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "http/percent_encoding.hpp"
#include "listen/answer_head.hpp"
#include "platform/ascii.hpp"
#include "platform/base64.hpp"
#include "platform/cancellation.hpp"
#include "platform/duration_text.hpp"

namespace morvanta::listen {
namespace {

// The answer's headers, the values of one name together where that name
// first occurs; those the report leaves out (see is_reported_header) are
// left out.
std::vector<HttpHeader> answer_headers(std::vector<HttpHeader> headers) {
  std::vector<HttpHeader> out;
  out.reserve(headers.size());
  std::vector<bool> taken(headers.size(), false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (taken[i]) continue;
    const std::string name = headers[i].first;  // headers[i] moves out below
    for (std::size_t j = i; j < headers.size(); ++j) {
      if (taken[j] || headers[j].first != name) continue;
      taken[j] = true;
      if (is_reported_header(headers[j].first, headers[j].second)) out.push_back(std::move(headers[j]));
    }
  }
  return out;
}

// Whether the resolved path `path` keeps the target's path `base` (without
// its trailing "/"): it is `base` or lies beneath it, segment by segment. A
// delivered path that does not start with "/" (or a backslash, which the
// parser reads as one) is appended to the target's last segment as it
// stands, so there `base` need only begin the path.
bool keeps_target_path(std::string_view path, std::string_view base,
                       std::string_view delivered) noexcept {
  const bool continues_last_segment =
      !delivered.empty() && delivered.front() != '/' && delivered.front() != '\\';
  return path.starts_with(base) && (continues_last_segment || path.size() == base.size() ||
                                    path[base.size()] == '/');
}

// The delivered path comes from whoever posts to the source's public URL:
// once the URL parser has resolved its dot segments, the request must still
// go to the target's host and port, with the target's credentials, and to
// the target's path or beneath it.
void check_stays_at_target(const Url& url, const Url& target, std::string_view delivered) {
  if (url.scheme() != target.scheme() || url.username() != target.username() ||
      url.password() != target.password() || url.host() != target.host() ||
      url.port_or_default() != target.port_or_default()) {
    throw Error(fmt::format("the delivered path would send the request to another host or port "
                            "than the target {}",
                            target.href_without_credentials()));
  }
  std::string base = target.path();
  while (base.ends_with('/')) base.pop_back();
  if (!keeps_target_path(url.path(), base, delivered)) {
    throw Error(fmt::format("the delivered path would send the request outside the path of the "
                            "target {}",
                            target.href_without_credentials()));
  }
}

// The failure text: the error's message and those of its causes.
std::string failure_text(const Error& error) { return error.what(); }

}  // namespace

ForwardClient forward_client(boost::asio::any_io_executor executor, std::chrono::milliseconds timeout) {
  try {
    return ForwardClient(std::move(executor), ForwardSettings{.timeout = timeout});
  } catch (const Error& e) {
    throw Error("could not set up the HTTP client for local targets").caused_by(e);
  }
}

std::string forward_url(const Url& target, std::string_view path, std::string_view query) {
  // The target's own query and fragment are left out: a fragment is never
  // sent, and what followed it would be taken into it. (A serialised URL has
  // no bare "?" or "#" before its query or fragment.)
  std::string_view base = target.href();
  base = base.substr(0, base.find_first_of("?#"));
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url;
  url.reserve(base.size() + path.size() + 1 + query.size());
  // A "#" would end the path or the query there and start a fragment,
  // which is never sent: encoded, both arrive whole.
  const auto is_hash = [](unsigned char c) { return c == '#'; };
  url.append(base);
  append_percent_encoded(url, path, is_hash);
  if (!query.empty()) {
    url.append("?");
    append_percent_encoded(url, query, is_hash);
  }
  return url;
}

Error failure_reason(const Error& error, std::chrono::milliseconds timeout) {
  for (const auto& link : error.chain()) {
    if (link.kind == ErrorKind::http_client && link.http == HttpFailure::timeout) {
      return Error(fmt::format("no response within {} s", seconds_text(timeout)));
    }
  }
  return Error(error.chain().empty() ? std::string(error.what()) : error.chain().back().text);
}

boost::asio::awaitable<ForwardResult> forward_event(ForwardClient client, Url target,
                                                    records::Relayed request) {
  // Whether this forward was cancelled: read from its own cancellation,
  // never from the error a failure shows.
  const boost::asio::cancellation_state cancellation =
      co_await boost::asio::this_coro::cancellation_state;
  const auto cancelled = [&] { return is_cancelled(cancellation); };
  auto start = std::chrono::steady_clock::now();
  std::optional<Error> failure;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::string answer_body;  // base64
  try {
    if (!is_http_token(request.method)) throw Error("invalid method");
    std::string body;
    try {
      body = base64_decode(request.body);
      // The base64 text goes at once: a large delivery would otherwise
      // hold it beside its body until the answer.
      std::string().swap(request.body);
    } catch (const Error& e) {
      throw Error("invalid body from the gateway").caused_by(e);
    }
    std::string url_text = forward_url(target, request.path, request.query);
    Url url = [&] {
      try {
        return Url::parse(url_text);
      } catch (const Error& e) {
        throw failure_reason(e, client.timeout());
      }
    }();
    check_stays_at_target(url, target, request.path);
    ForwardRequest sent = [&] {
      try {
        return forward_request(url, std::move(request.method), std::move(request.headers),
                               std::move(body));
      } catch (const Error& e) {
        throw failure_reason(e, client.timeout());
      }
    }();
    HttpResponse response;
    try {
      response = co_await client.send(std::move(sent));
    } catch (const Error& e) {
      if (cancelled()) throw;
      throw failure_reason(e, client.timeout());
    }
    if (response.body_too_large) {
      throw Error(fmt::format("the response body is over the {} MiB limit",
                              forward_body_limit / (1024 * 1024)));
    }
    if (response.body_error) throw failure_reason(*response.body_error, client.timeout());
    status = response.status;
    headers = answer_headers(std::move(response.headers));
    answer_body = base64_encode(response.body);
  } catch (const Error& e) {
    // A cancelled forward has no answer to report: its caller is gone.
    if (cancelled()) throw;
    failure = e;
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (failure) {
    std::string text = failure_text(*failure);
    co_return ForwardResult{ResponsePayload::failed(std::move(request.id), text),
                            TargetOutcome{std::move(target), std::move(text)}};
  }
  co_return ForwardResult{
      ResponsePayload::answered(std::move(request.id), status, std::move(headers),
                                std::move(answer_body)),
                          TargetOutcome{std::move(target), TargetOutcome::Answered{status, elapsed}}};
}

}  // namespace morvanta::listen
