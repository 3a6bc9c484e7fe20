// Sending one delivered request to one local target, and what the service
// and the display are told about it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "listen/forward_client.hpp"
#include "http/url.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"
#include "records/relay.hpp"

namespace morvanta::listen {

using records::ResponsePayload;

// What the display shows of one forward.
struct AnsweredOutcome {
  std::uint16_t status = 0;
  std::chrono::nanoseconds elapsed{};
};

struct TargetOutcome {
  using Answered = AnsweredOutcome;

  Url target;
  std::variant<Answered, std::string> result;  // the answer, or the failure text
};

struct ForwardResult {
  ResponsePayload payload;
  TargetOutcome outcome;
};

// The HTTP client for local targets (see ForwardClient), on `executor`: no
// redirects, no header of its own, the forwarding time-out and body limit.
// `timeout` is for tests only. Throws "could not set up the HTTP client for
// local targets" over the client's error when libcurl cannot be loaded or
// set up.
ForwardClient forward_client(boost::asio::any_io_executor executor,
                          std::chrono::milliseconds timeout = forward_timeout);

// The URL a request goes to: the target without its query, fragment and
// trailing slashes, then the path, then "?" and the query when there is one
// (a "#" in the path or query as "%23", so that no part of either reads as
// a fragment).
std::string forward_url(const Url& target, std::string_view path, std::string_view query);

// The reason alone of a failed send or body read; a time-out is said with
// the client's own time-out ("no response within 18 s").
Error failure_reason(const Error& error, std::chrono::milliseconds timeout);

// Sends the delivered request to the target and reports what came of it. A
// path that, once its dot segments are resolved, would take the request to
// another host or port than the target's, or out of the target's path,
// fails the forward before anything is sent:
//   "the delivered path would send the request to another host or port than
//   the target {}",
//   "the delivered path would send the request outside the path of the
//   target {}" (the target's URL without its user name and password).
// Every problem of the target (no connection, a bad answer, the time-out)
// ends up in the result, never as a failure; the one failure is the
// cancellation of the wait itself, known from the wait's own cancellation
// state and never from an error code, which passes unchanged since nobody
// waits for the result any more.
boost::asio::awaitable<ForwardResult> forward_event(ForwardClient client, Url target,
                                                    records::Relayed request);

}  // namespace morvanta::listen
