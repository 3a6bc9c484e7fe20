// One relay session: a WebSocket connection to the service's relay endpoint
// with the destination's channel joined on it, for as long as the connection
// lasts. Deliveries that arrive are handed to delivery handlers; their
// answers go back to the service and their reports to the display.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/server_config.hpp"
#include "http/http_client.hpp"
#include "listen/delivery.hpp"
#include "listen/target.hpp"
#include "platform/error.hpp"
#include "platform/unbounded_channel.hpp"

namespace morvanta::listen {

// What the relay task is given: the server, the local targets, the
// destination whose events it receives (its channel topic is "cli:" and the
// ID) and the token it joins with.
struct RelayContext {
  ServerConfig config;
  std::vector<Target> targets;
  std::string destination_id;
  std::string token;
};

// A report of the relay task to whoever shows it.
struct RelayReport {
  // A session has joined its channel.
  struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  // The answer to a delivery has gone back to the service.
  struct Handled {
    DeliveryReport report;
  };
  // A session has ended; another starts after `delay`. `message` is the
  // error's whole chain as the service and the network gave it: make it
  // terminal-safe before showing it.
  struct Reconnecting {
    std::string message;
    std::chrono::milliseconds delay{};

    // The message without its closing dots, for a notice that ends the
    // sentence itself.
    std::string_view reason() const noexcept {
      std::string_view text = message;
      while (!text.empty() && text.back() == '.') text.remove_suffix(1);
      return text;
    }
  };

  // The relay task has ended, with the error that ended it (see
  // spawn_relay): the last report, after which the queue closes.
  struct Ended {
    Error error;
  };

  std::variant<Connected, Handled, Reconnecting, Ended> value;
};

using RelayReportSender = UnboundedSender<RelayReport>;
using RelayReportReceiver = UnboundedReceiver<RelayReport>;

// The relay's clocks and its limits. The defaults are the product's;
// tests shorten them.
struct RelayTimings {
  // Connecting, the TLS handshake and the WebSocket upgrade together.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds join{std::chrono::seconds(15)};
  std::chrono::milliseconds heartbeat{std::chrono::seconds(30)};
  // No frame from the server for this long ends a joined session.
  std::chrono::milliseconds silence{std::chrono::seconds(75)};
  std::chrono::milliseconds first_backoff{std::chrono::seconds(1)};
  std::chrono::milliseconds max_backoff{std::chrono::seconds(30)};
  // One forward to a local target, from connecting to the answer's last byte.
  std::chrono::milliseconds forward{std::chrono::seconds(18)};
  // Deliveries started and not yet answered. Frames that come while this
  // many are in flight are held, unread and in order, until a slot frees;
  // reading goes on, so the end of the connection is seen at once.
  std::size_t in_flight = 64;
  // The bytes of the frames in hand, for the whole relay task (see
  // FrameBudget): those of the deliveries in flight, from the frame read
  // until the forward has ended and the answer has gone out or, after the
  // end of their session, been dropped, and of the frames held. A joined
  // session's reading pauses while they reach this, which leaves the rest
  // waiting at the service rather than in our memory. (Meanwhile the end of
  // the connection shows only when a send fails or reading resumes, at the
  // latest when the forwards in flight reach their limit.) A delivery holds its decoded
  // body, about three quarters of its frame, once its frame's text and
  // base64 body have been read (a moment longer, while it is decoded, up
  // to three times the frame); a frame over the budget is still taken,
  // alone. 128 MiB keeps a burst of the largest deliveries (64 MiB frames)
  // well under half a GiB, and deliveries of common sizes (a few KiB) never
  // come near it: for them only `in_flight` counts.
  std::size_t frame_budget = 128 * 1024 * 1024;
};

// How a session ended: the Error that ended it, and whether it had joined
// (the relay task then waits its first back-off again).
struct SessionEnd {
  Error reason;
  bool joined = false;
};

// Runs one session until it ends, and gives its end; a session never ends
// well. The delivery handlers it starts run on `handlers` (see
// HandlerGroup) and outlive the session; their answers are then dropped.
// Every frame it reads, and every delivery until its forward has ended,
// takes its share of `budget`, the relay task's, which the sessions of the
// task share one after the other.
// Cancelled (the relay task aborted), it throws
// boost::system::system_error with the connection dropped.
//
// Runs on one thread with everything it starts: a reader and a writer of
// the connection, a timer, and the delivery handlers. Each of them calls
// the session's state directly, in the order things happen (frames, the
// end of reading, handlers' answers, frames gone out, and its timer's
// ticks: the join's limit, heartbeats, the silence limit); sharing one
// thread, they need no queue between them and no lock. The session itself
// waits only for its end.
//
// Reasons (display texts; the connection's and the TLS library's own texts
// are theirs):
//   - "could not connect to {}" (the server URL) over the WebSocket error:
//     no connection, TLS or upgrade within `timings.connect`;
//   - the WebSocket error alone: a send failed or a read failed (once the
//     server's close frame has come, either is the end of the connection);
//   - "the server closed the connection before the session started";
//   - "the server did not start the session in time" (no join reply);
//   - Error::refused (text: the service's message): the join was refused or
//     the service sent "closed" with a refusal;
//   - "the server refused the session: {}" (the reply's response as compact
//     JSON) for a refusal that does not read as one;
//   - "no word from the server for {} s" (the silence limit in seconds):
//     no frame for that long, or a send that has not gone out in that time;
//   - "the server closed the connection";
//   - "unexpected delivery from the server: {}" (the JSON reader's text);
//   - "the server ended the session" ("phx_error", "phx_close", or "closed"
//     without a readable refusal).
class HandlerGroup;
class FrameBudget;
boost::asio::awaitable<SessionEnd> relay_session(const RelayContext& context, ForwardClient forward,
                                                 const RelayReportSender& reports,
                                                 const RelayTimings& timings,
                                                 HandlerGroup& handlers,
                                                 std::shared_ptr<FrameBudget> budget);

}  // namespace morvanta::listen
