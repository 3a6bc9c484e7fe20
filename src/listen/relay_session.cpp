#include "listen/relay_session.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/websocket.hpp"
#include "json/json.hpp"
#include "listen/handler_group.hpp"
#include "platform/duration_text.hpp"
#include "platform/overloaded.hpp"
#include "platform/style.hpp"
#include "records/phoenix.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using records::PhoenixMessage;

namespace {

// What the session reacts to, on one queue in the order things happened.
struct Frame {  // a frame read from the server
  WebSocketMessage message;
};
struct ReadEnded {  // the server ended the connection (no failure), or reading failed
  std::optional<Error> failure;
};
struct Answered {  // a delivery handler's answer; `bytes`: its frame's, still counted
  HandledDelivery handled;
  std::size_t bytes = 0;
};
struct Sent {  // a frame has gone out; for a response, the report to pass on
  std::optional<DeliveryReport> report;
  std::size_t bytes = 0;
};
struct SendFailed {
  Error error;
};
struct Tick {};  // the session's timer: a heartbeat may be due, or a limit passed
using Input = std::variant<Frame, ReadEnded, Answered, Sent, SendFailed, Tick>;
// The session's queue: the end that its reader, writer, timer and delivery
// handlers send on, and the end the session alone receives from.
using InputSender = UnboundedSender<Input>;
using InputReceiver = UnboundedReceiver<Input>;

// A frame for the writer; a response carries the report that goes to the
// display once it has been sent, and the bytes of its delivery's frame.
struct Outgoing {
  std::string text;
  std::optional<DeliveryReport> report;
  std::size_t bytes = 0;
};

// The WebSocket with what the session shares about it with its reader and
// its writer. All of them run on the session's thread, one at a time, so
// nothing here needs a lock.
struct ConnectionState {
  ConnectionState(asio::any_io_executor executor, std::shared_ptr<WebSocket> socket,
                  std::size_t budget)
      : ws(std::move(socket)), gate(std::move(executor)), budget(std::max<std::size_t>(budget, 1)) {}

  std::shared_ptr<WebSocket> ws;
  // The reader waits here while the frames in hand have spent the budget.
  asio::steady_timer gate;
  // Bytes of the frames read and not yet done with: counted by the reader
  // as it reads a frame, given back by the session once the frame has been
  // looked at or, for a delivery, once its answer has gone out.
  std::size_t in_hand = 0;
  std::size_t budget;
  bool stopped = false;
  // When the frame being written started going out, while one is.
  std::optional<Clock::time_point> sending_since;

  bool spent() const { return in_hand >= budget; }

  void done_with(std::size_t bytes) {
    const bool was_spent = spent();
    in_hand -= std::min(bytes, in_hand);
    if (was_spent && !spent()) gate.cancel();
  }

  // The connection is dropped, without a closing handshake; the reader and
  // the writer then end.
  void stop() {
    stopped = true;
    gate.cancel();
    ws->close();
  }
};

// Reads frames until the connection ends or fails, pausing while the frames
// in hand have spent their budget.
asio::awaitable<void> read_frames(std::shared_ptr<ConnectionState> connection,
                                  InputSender to_session) {
  try {
    for (;;) {
      while (connection->spent() && !connection->stopped) {
        connection->gate.expires_at(Clock::time_point::max());
        co_await connection->gate.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (connection->stopped) co_return;
      auto message = co_await connection->ws->read();
      if (!message) {
        to_session.send(ReadEnded{});
        co_return;
      }
      connection->in_hand += message->data.size();
      if (!to_session.send(Frame{std::move(*message)})) co_return;
    }
  } catch (const Error& error) {
    to_session.send(ReadEnded{error});
  }
}

// Sends the session's frames one after the other, each once the one before
// has gone out, until the session lets go of the queue.
asio::awaitable<void> write_frames(std::shared_ptr<ConnectionState> connection,
                                   UnboundedReceiver<Outgoing> queued, InputSender to_session) {
  while (auto frame = co_await queued.receive()) {
    connection->sending_since = Clock::now();
    try {
      co_await connection->ws->send_text(std::move(frame->text));
    } catch (const Error& error) {
      to_session.send(SendFailed{error});
      co_return;
    }
    connection->sending_since.reset();
    if (!to_session.send(Sent{std::move(frame->report), frame->bytes})) co_return;
  }
}

// One delivery handler: its answer goes to the session, with the bytes
// that the delivery holds of the budget; it is dropped when the session is
// gone.
asio::awaitable<void> answer_delivery(std::vector<Url> targets, records::Push push,
                                      ForwardClient forward, std::size_t bytes,
                                      InputSender to_session) {
  HandledDelivery handled =
      co_await handle_delivery(std::move(targets), std::move(push), std::move(forward));
  to_session.send(Answered{std::move(handled), bytes});
}

// The service's refusal as our error, its message made safe to print.
Error refusal(records::Refused refused) {
  refused.message = terminal_safe(refused.message);
  return records::refused_error(refused);
}

// A message of the session's topic, or none for every frame that is not one.
std::optional<PhoenixMessage> topic_message(const WebSocketMessage& frame, const std::string& topic) {
  if (!frame.text) return std::nullopt;
  auto message = PhoenixMessage::decode(frame.data);
  if (!message || message->topic != topic) return std::nullopt;
  return message;
}

std::string join_message(const std::string& topic, const std::string& token) {
  json::Object payload;
  payload.emplace("token", token);
  return PhoenixMessage::make("1", 1, topic, "phx_join", std::move(payload)).encode();
}

// The session's end, or none while it goes on.
using Verdict = std::optional<Error>;

// One session's state, and what it does with each of its inputs. Made once
// the connection is open; it sends the join, and is joined once the reply
// says so. Each method takes one input and gives the session's end when
// that input ends it.
class Session {
 public:
  Session(const RelayContext& context, ForwardClient forward, const RelayReportSender& reports,
          const RelayTimings& timings, HandlerGroup& handlers,
          std::shared_ptr<ConnectionState> connection, InputSender to_session,
          UnboundedSender<Outgoing> to_writer)
      : context_(context),
        forward_(std::move(forward)),
        reports_(reports),
        timings_(timings),
        handlers_(handlers),
        connection_(std::move(connection)),
        to_session_(std::move(to_session)),
        to_writer_(std::move(to_writer)),
        timer_(connection_->gate.get_executor()),
        topic_("cli:" + context.destination_id),
        cap_(std::max<std::size_t>(timings.in_flight, 1)),
        join_deadline_(Clock::now() + timings.join) {
    to_writer_.send(Outgoing{join_message(topic_, context_.token), std::nullopt});
    arm_timer();
  }
  ~Session() { connection_->stop(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool joined() const { return joined_; }

  Verdict on_frame(WebSocketMessage frame) {
    if (!joined_) {
      const std::size_t bytes = frame.data.size();
      Verdict verdict = join_reply(frame);
      connection_->done_with(bytes);
      return verdict;
    }
    // Past the cap, in order, until a slot frees.
    if (!held_.empty() || in_flight_ >= cap_) {
      held_.push_back(std::move(frame));
      return std::nullopt;
    }
    return take(std::move(frame));
  }

  Verdict on_answer(Answered answered) {
    ++ref_;
    to_writer_.send(Outgoing{
        PhoenixMessage::encode_typed("1", ref_, topic_, "response", answered.handled.payload),
        std::move(answered.handled.report), answered.bytes});
    return std::nullopt;
  }

  Verdict on_sent(Sent sent) {
    if (!sent.report) return std::nullopt;  // the join or a heartbeat
    --in_flight_;
    connection_->done_with(sent.bytes);
    reports_.send(RelayReport{RelayReport::Handled{std::move(*sent.report)}});
    while (!held_.empty() && in_flight_ < cap_) {
      WebSocketMessage frame = std::move(held_.front());
      held_.pop_front();
      if (Verdict verdict = take(std::move(frame))) return verdict;
    }
    return std::nullopt;
  }

  Verdict on_tick() {
    const auto now = Clock::now();
    if (!joined_) {
      if (now >= join_deadline_) return Error("the server did not start the session in time");
    } else {
      if (now >= silence_deadline()) return silence();
      if (connection_->sending_since && now >= *connection_->sending_since + timings_.silence) {
        return silence();
      }
      if (now >= next_heartbeat_) {
        ++ref_;
        to_writer_.send(Outgoing{
            PhoenixMessage::make(std::nullopt, ref_, "phoenix", "heartbeat", json::Object{}).encode(),
            std::nullopt});
        next_heartbeat_ += timings_.heartbeat;
      }
    }
    arm_timer();
    return std::nullopt;
  }

  // The end of reading, or a send that failed: once the server's close
  // frame has come, any failure is just how the connection's end showed.
  Error on_connection_end(std::optional<Error> failure) const {
    if (failure && !connection_->ws->peer_closed()) return std::move(*failure);
    return Error(joined_ ? "the server closed the connection"
                         : "the server closed the connection before the session started");
  }

 private:
  // Before the join, only the join reply counts.
  Verdict join_reply(const WebSocketMessage& frame) {
    auto message = topic_message(frame, topic_);
    if (!message) return std::nullopt;
    auto reply = message->reply();
    if (!reply) return std::nullopt;
    if (!reply->ok) {
      std::optional<records::Refused> refused;
      try {
        refused = records::read_refused(reply->response);
      } catch (const Error&) {
        // Not a refusal we can read: said below with the response as it is.
      }
      if (refused) return refusal(std::move(*refused));
      return Error(
          fmt::format("the server refused the session: {}", json::write(reply->response)));
    }
    joined_ = true;
    reports_.send(RelayReport{RelayReport::Connected{}});
    joined_at_ = Clock::now();
    next_heartbeat_ = joined_at_ + timings_.heartbeat;
    arm_timer();
    return std::nullopt;
  }

  // A frame of the joined session, taken now. A delivery keeps its frame's
  // bytes counted until its answer has gone out; the frame's text and its
  // parsed form go as soon as the delivery has been read from them.
  Verdict take(WebSocketMessage frame) {
    const std::size_t bytes = frame.data.size();
    std::optional<PhoenixMessage> message = topic_message(frame, topic_);
    frame = WebSocketMessage{};
    if (!message || message->event != "delivery") {
      connection_->done_with(bytes);
      return message ? session_event(*message) : std::nullopt;
    }
    records::Push push;
    try {
      push = records::read_push(message->payload);
    } catch (const Error& error) {
      return Error(fmt::format("unexpected delivery from the server: {}", error.what()));
    }
    message.reset();
    std::vector<Url> targets = matching_target_urls(context_.targets, push);
    ++in_flight_;
    handlers_.spawn(answer_delivery(std::move(targets), std::move(push), forward_, bytes,
                                    to_session_));
    return std::nullopt;
  }

  // A message of the topic that is not a delivery.
  static Verdict session_event(const PhoenixMessage& message) {
    if (message.event == "phx_error" || message.event == "phx_close") {
      return Error("the server ended the session");
    }
    if (message.event != "closed") return std::nullopt;
    std::optional<records::Refused> refused;
    try {
      refused = records::read_refused(message.payload);
    } catch (const Error&) {
      // Not a refusal: the plain ending below.
    }
    if (refused) return refusal(std::move(*refused));
    return Error("the server ended the session");
  }

  Clock::time_point silence_deadline() const {
    return std::max(joined_at_, connection_->ws->last_frame()) + timings_.silence;
  }

  Error silence() const {
    return Error(fmt::format("no word from the server for {} s", seconds_text(timings_.silence)));
  }

  // The next Tick, at the next moment something may be due: before the
  // join its limit; then a heartbeat, the silence limit, or the limit of a
  // send that has not gone out.
  void arm_timer() {
    Clock::time_point when = join_deadline_;
    if (joined_) {
      when = std::min(next_heartbeat_, silence_deadline());
      if (connection_->sending_since) {
        when = std::min(when, *connection_->sending_since + timings_.silence);
      }
    }
    timer_.expires_at(when);
    timer_.async_wait([to_session = to_session_](boost::system::error_code ec) {
      if (!ec) to_session.send(Tick{});
    });
  }

  const RelayContext& context_;
  ForwardClient forward_;
  const RelayReportSender& reports_;
  const RelayTimings& timings_;
  HandlerGroup& handlers_;
  std::shared_ptr<ConnectionState> connection_;
  InputSender to_session_;
  UnboundedSender<Outgoing> to_writer_;
  asio::steady_timer timer_;
  const std::string topic_;
  const std::size_t cap_;
  const Clock::time_point join_deadline_;

  bool joined_ = false;
  Clock::time_point joined_at_{};
  Clock::time_point next_heartbeat_{};
  std::uint64_t ref_ = 1;  // the join's
  std::size_t in_flight_ = 0;
  // Frames that came while `cap_` deliveries were in flight, unread, in order.
  std::deque<WebSocketMessage> held_;
};

}  // namespace

asio::awaitable<SessionEnd> relay_session(const RelayContext& context, ForwardClient forward,
                                          const RelayReportSender& reports,
                                          const RelayTimings& timings, HandlerGroup& handlers) {
  auto executor = co_await asio::this_coro::executor;
  auto ws = std::make_shared<WebSocket>();
  try {
    *ws = co_await WebSocket::connect(relay_socket_url(context.config), timings.connect);
  } catch (const Error& error) {
    co_return SessionEnd{
        Error(fmt::format("could not connect to {}", context.config.server.href())).caused_by(error),
        false};
  }
  auto connection = std::make_shared<ConnectionState>(executor, ws, timings.frame_budget);

  auto input_channel = make_unbounded_channel<Input>();
  InputReceiver inputs = std::move(input_channel.second);
  auto outgoing_channel = make_unbounded_channel<Outgoing>();
  asio::co_spawn(executor, read_frames(connection, input_channel.first), asio::detached);
  asio::co_spawn(executor,
                 write_frames(connection, std::move(outgoing_channel.second), input_channel.first),
                 asio::detached);
  Session session(context, std::move(forward), reports, timings, handlers, connection,
                  std::move(input_channel.first), std::move(outgoing_channel.first));

  for (;;) {
    std::optional<Input> input = co_await inputs.receive();
    if (!input) continue;  // cannot close: the session holds a sender
    Verdict verdict = std::visit(
        Overloaded{
            [&](Frame& frame) { return session.on_frame(std::move(frame.message)); },
            [&](Answered& answered) { return session.on_answer(std::move(answered)); },
            [&](Sent& sent) { return session.on_sent(std::move(sent)); },
            [&](Tick&) { return session.on_tick(); },
            [&](ReadEnded& ended) -> Verdict {
              return session.on_connection_end(std::move(ended.failure));
            },
            [&](SendFailed& failed) -> Verdict {
              return session.on_connection_end(std::move(failed.error));
            },
        },
        *input);
    if (verdict) co_return SessionEnd{std::move(*verdict), session.joined()};
  }
}

}  // namespace morvanta::listen
