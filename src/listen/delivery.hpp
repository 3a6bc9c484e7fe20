// The handler of one delivered event: forwards it to the targets that take
// it, all at once, and hands the first target's answer and every target's
// outcome back to the relay session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "http/url.hpp"
#include "listen/forward.hpp"
#include "records/relay.hpp"

namespace morvanta::listen {

inline constexpr std::string_view no_target_error =
    "no local target of `morvanta listen` takes this event";

struct DeliveryReport {
  std::vector<TargetOutcome> outcomes;  // in target order; empty when no target takes it
  std::optional<std::string> event_id;
  std::optional<std::string> source_id;
  std::optional<std::string> event_type;
  std::uint32_t attempt = 1;
};

struct HandledDelivery {
  ResponsePayload payload;
  DeliveryReport report;
};

// Forwards the request to every target concurrently and waits for all of
// them; the payload is the first target's.
boost::asio::awaitable<HandledDelivery> handle_delivery(std::vector<Url> targets,
                                                        records::Push push, ForwardClient client);

}  // namespace morvanta::listen
