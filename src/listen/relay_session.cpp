#include "listen/relay_session.hpp"

#include <fmt/format.h>

#include "listen/handler_group.hpp"

namespace morvanta::listen {

boost::asio::awaitable<void> relay_session(const RelayContext& context, HttpClient forward,
                                           const RelayEventSender& events,
                                           std::chrono::milliseconds& backoff,
                                           const RelayTimings& timings,
                                           std::shared_ptr<HandlerGroup> handlers) {
  (void)forward;
  (void)events;
  (void)backoff;
  (void)timings;
  (void)handlers;
  throw Error(fmt::format("could not connect to {}", context.config.server.href()))
      .caused_by(Error::websocket("the relay session is not built yet"));
  co_return;
}

}  // namespace morvanta::listen
