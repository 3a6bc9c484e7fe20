#include "listen/relay_session.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "http/websocket.hpp"
#include "json/json.hpp"
#include "listen/frame_budget.hpp"
#include "listen/handler_group.hpp"
#include "platform/cancellation.hpp"
#include "platform/duration_text.hpp"
#include "platform/fatal_error.hpp"
#include "platform/style.hpp"
#include "records/phoenix.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using records::PhoenixMessage;

namespace {

// Wakes a coroutine of the session's thread that waits for the session's
// state to change: a timer that never runs out, whose wait notify() ends.
// Waiter and notifier share one thread, so a notify with nobody waiting is
// simply lost: a waiter looks at what it waits for before each wait, and
// cancellation (an aborted task) ends the wait too.
class Wakeup {
 public:
  explicit Wakeup(asio::any_io_executor executor)
      : timer_(std::move(executor), Clock::time_point::max()) {}

  auto wait() { return timer_.async_wait(asio::as_tuple(asio::use_awaitable)); }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// A frame for the writer; a response carries the report that goes to the
// display once it has been sent, and its delivery's share of the budget,
// given back once it has gone out or been dropped.
struct Outgoing {
  std::string text;
  std::optional<DeliveryReport> report;
  FrameBudget::Share share;
};

// A frame that came while the session had its limit of deliveries in flight.
struct HeldFrame {
  WebSocketMessage frame;
  FrameBudget::Share share;
};

// The WebSocket with what the session shares about it with its reader and
// its writer, which may outlive the session for a moment while they see the
// connection dropped. All of them run on the session's thread, one at a
// time, so nothing here needs a lock.
struct ConnectionState {
  ConnectionState(std::shared_ptr<WebSocket> socket, std::shared_ptr<FrameBudget> frame_budget)
      : ws(std::move(socket)), budget(std::move(frame_budget)) {}

  std::shared_ptr<WebSocket> ws;
  // The relay task's budget of the frames in hand: the reader takes a
  // share of it for each frame it reads, and waits while it is spent once
  // the session has joined. Before the join only the join reply matters,
  // and each frame is dropped as soon as it has been looked at, so the
  // join is read even while deliveries of an ended session spend the budget.
  std::shared_ptr<FrameBudget> budget;
  bool joined = false;
  // Frames for the writer, in order, and whether it is writing them (it
  // runs while there are any, and is started again by the next one).
  std::deque<Outgoing> outbox;
  bool writing = false;
  bool stopped = false;
  // When the frame being written started going out, while one is.
  std::optional<Clock::time_point> sending_since;

  bool paused() const { return joined && budget->spent() && !stopped; }

  // The connection is dropped, without a closing handshake; the reader and
  // the writer then end.
  void stop() {
    if (stopped) return;
    stopped = true;
    outbox.clear();
    budget->wake();
    ws->close();
  }
};

class Session;

// Reads frames and hands them to the session, each with its share of the
// budget, until the connection ends or fails, pausing while the budget is
// spent once the session has joined.
asio::awaitable<void> read_frames(std::weak_ptr<Session> session,
                                  std::shared_ptr<ConnectionState> connection);

// Sends the session's frames one after the other, each once the one before
// has gone out, until none is left or the connection is dropped.
asio::awaitable<void> write_frames(std::weak_ptr<Session> session,
                                   std::shared_ptr<ConnectionState> connection);

// One delivery handler: its answer goes to the session, with the delivery's
// share of the budget; it is dropped when the session is gone. The share is
// held until then, the delivery's body being held until the forward ends.
asio::awaitable<void> answer_delivery(std::vector<Url> targets, records::Push push,
                                      ForwardClient forward, FrameBudget::Share share,
                                      std::weak_ptr<Session> session);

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

// One session's state, and what it does with each of its inputs (the calls
// under "The session's inputs"); the first one that ends the session
// decides its end, and later ones are ignored. Made once the connection is
// open; start() sends the join, and the session is joined once the reply
// says so.
//
// An input may come while another is still on the stack: a delivery
// handler runs from take() up to its first wait, so one that needs none (no
// target takes the delivery, or its forwards fail before they wait) calls
// answered() from within take(), inside frame() or sent(). So take() starts
// the handler last and touches nothing after it, and answered() only
// numbers the answer and queues its frame: the writer it may start runs up
// to its first wait too, and a send completes only from the loop, so
// nothing is entered a third time and no state changes under the outer
// call but the reference count and the outbox. An input that does more
// must keep to that, or post its work instead.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(const RelayContext& context, ForwardClient forward, const RelayReportSender& reports,
          const RelayTimings& timings, HandlerGroup& handlers,
          std::shared_ptr<ConnectionState> connection, const asio::any_io_executor& executor)
      : context_(context),
        forward_(std::move(forward)),
        reports_(reports),
        timings_(timings),
        handlers_(handlers),
        connection_(std::move(connection)),
        timer_(executor),
        ended_signal_(executor),
        topic_("cli:" + context.destination_id),
        cap_(std::max<std::size_t>(timings.in_flight, 1)),
        join_deadline_(Clock::now() + timings.join) {}
  ~Session() { connection_->stop(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the reader and the writer, sends the join and sets the join's
  // limit.
  void start() {
    const auto executor = timer_.get_executor();
    asio::co_spawn(executor, read_frames(weak_from_this(), connection_), failure_is_fatal);
    send(Outgoing{join_message(topic_, context_.token), std::nullopt, {}});
    arm_timer();
  }

  // Waits for the session's end. Cancelled, it throws
  // boost::system::system_error.
  asio::awaitable<SessionEnd> ended() {
    while (!end_) {
      auto [ec] = co_await ended_signal_.wait();
      (void)ec;  // woken or cancelled: the state below tells which
      if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
        throw boost::system::system_error(asio::error::operation_aborted);
      }
    }
    co_return SessionEnd{std::move(*end_), joined_};
  }

  // The session's inputs.
  void frame(WebSocketMessage frame, FrameBudget::Share share) {
    if (!end_) settle(on_frame(std::move(frame), std::move(share)));
  }
  void answered(HandledDelivery handled, FrameBudget::Share share) {
    if (!end_) on_answer(std::move(handled), std::move(share));
  }
  void sent(std::optional<DeliveryReport> report, FrameBudget::Share share) {
    if (!end_) settle(on_sent(std::move(report), std::move(share)));
  }
  void tick() {
    if (!end_) settle(on_tick());
  }
  // The end of reading (failure: none when the server ended the connection),
  // or a send that failed.
  void connection_ended(std::optional<Error> failure) {
    if (!end_) settle(on_connection_end(std::move(failure)));
  }

 private:
  // Queues a frame for the writer, and starts the writer when it is not
  // running: it begins at once, here, up to its first wait, so that a frame
  // starts going out without a further turn of the loop.
  void send(Outgoing frame) {
    if (connection_->stopped) return;
    connection_->outbox.push_back(std::move(frame));
    if (connection_->writing) return;
    connection_->writing = true;
    asio::co_spawn(timer_.get_executor(), write_frames(weak_from_this(), connection_),
                   failure_is_fatal);
  }

  void settle(Verdict verdict) {
    if (!verdict || end_) return;
    end_ = std::move(verdict);
    timer_.cancel();
    connection_->stop();
    ended_signal_.notify();
  }

  // The frame's share of the budget is given back when the frame has been
  // looked at, unless it is a delivery or held.
  Verdict on_frame(WebSocketMessage frame, FrameBudget::Share share) {
    if (!joined_) return join_reply(frame);
    // Past the cap, in order, until a slot frees.
    if (!held_.empty() || in_flight_ >= cap_) {
      held_.push_back(HeldFrame{std::move(frame), std::move(share)});
      return std::nullopt;
    }
    return take(std::move(frame), std::move(share));
  }

  void on_answer(HandledDelivery handled, FrameBudget::Share share) {
    ++ref_;
    send(
        Outgoing{PhoenixMessage::encode_typed("1", ref_, topic_, "response", handled.payload),
                 std::move(handled.report), std::move(share)});
  }

  Verdict on_sent(std::optional<DeliveryReport> report, FrameBudget::Share share) {
    if (!report) return std::nullopt;  // the join or a heartbeat
    --in_flight_;
    share = FrameBudget::Share{};  // the delivery is done with
    reports_.send(RelayReport{RelayReport::Handled{std::move(*report)}});
    while (!held_.empty() && in_flight_ < cap_) {
      HeldFrame held = std::move(held_.front());
      held_.pop_front();
      if (Verdict verdict = take(std::move(held.frame), std::move(held.share))) return verdict;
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
        send(Outgoing{
            PhoenixMessage::make(std::nullopt, ref_, "phoenix", "heartbeat", json::Object{}).encode(),
            std::nullopt, {}});
        next_heartbeat_ += timings_.heartbeat;
      }
    }
    arm_timer();
    return std::nullopt;
  }

  // Once the server's close frame has come, any failure is just how the
  // connection's end showed.
  Error on_connection_end(std::optional<Error> failure) const {
    if (failure && !connection_->ws->peer_closed()) return std::move(*failure);
    return Error(joined_ ? "the server closed the connection"
                         : "the server closed the connection before the session started");
  }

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
    connection_->joined = true;
    reports_.send(RelayReport{RelayReport::Connected{}});
    joined_at_ = Clock::now();
    next_heartbeat_ = joined_at_ + timings_.heartbeat;
    arm_timer();
    return std::nullopt;
  }

  // A frame of the joined session, taken now. A delivery keeps its frame's
  // share of the budget until its forward has ended and its answer has gone
  // out or been dropped; the frame's text and its parsed form go as soon as
  // the delivery has been read from them.
  Verdict take(WebSocketMessage frame, FrameBudget::Share share) {
    std::optional<PhoenixMessage> message = topic_message(frame, topic_);
    frame = WebSocketMessage{};
    if (!message || message->event != "delivery") {
      share = FrameBudget::Share{};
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
    handlers_.spawn(answer_delivery(std::move(targets), std::move(push), forward_, std::move(share),
                                    weak_from_this()));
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

  // The next tick, at the next moment something may be due: before the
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
    timer_.async_wait([session = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto s = session.lock()) s->tick();
    });
  }

  const RelayContext& context_;
  ForwardClient forward_;
  const RelayReportSender& reports_;
  const RelayTimings& timings_;
  HandlerGroup& handlers_;
  std::shared_ptr<ConnectionState> connection_;
  asio::steady_timer timer_;
  Wakeup ended_signal_;
  const std::string topic_;
  const std::size_t cap_;
  const Clock::time_point join_deadline_;

  std::optional<Error> end_;
  bool joined_ = false;
  Clock::time_point joined_at_{};
  Clock::time_point next_heartbeat_{};
  std::uint64_t ref_ = 1;  // the join's
  std::size_t in_flight_ = 0;
  // Frames that came while `cap_` deliveries were in flight, unread, in order.
  std::deque<HeldFrame> held_;
};

asio::awaitable<void> read_frames(std::weak_ptr<Session> session,
                                  std::shared_ptr<ConnectionState> connection) {
  std::optional<Error> failure;
  try {
    for (;;) {
      while (connection->paused()) {
        auto [ec] = co_await connection->budget->changed();
        (void)ec;  // woken: the state tells why
      }
      if (connection->stopped) co_return;
      auto message = co_await connection->ws->read();
      auto s = session.lock();
      if (!s) co_return;
      if (!message) {
        s->connection_ended(std::nullopt);
        co_return;
      }
      FrameBudget::Share share = connection->budget->take(message->data.size());
      s->frame(std::move(*message), std::move(share));
    }
  } catch (const Error& error) {
    failure = error;
  }
  if (auto s = session.lock()) s->connection_ended(std::move(failure));
}

asio::awaitable<void> write_frames(std::weak_ptr<Session> session,
                                   std::shared_ptr<ConnectionState> connection) {
  while (!connection->outbox.empty() && !connection->stopped) {
    Outgoing frame = std::move(connection->outbox.front());
    connection->outbox.pop_front();
    connection->sending_since = Clock::now();
    std::optional<Error> failure;
    try {
      co_await connection->ws->send_text(std::move(frame.text));
    } catch (const Error& error) {
      failure = error;
    }
    connection->sending_since.reset();
    auto s = session.lock();
    if (!s) co_return;
    if (failure) {
      s->connection_ended(std::move(failure));
      co_return;
    }
    s->sent(std::move(frame.report), std::move(frame.share));
  }
  connection->writing = false;
}

asio::awaitable<void> answer_delivery(std::vector<Url> targets, records::Push push,
                                      ForwardClient forward, FrameBudget::Share share,
                                      std::weak_ptr<Session> session) {
  HandledDelivery handled =
      co_await handle_delivery(std::move(targets), std::move(push), std::move(forward));
  if (auto s = session.lock()) s->answered(std::move(handled), std::move(share));
}

}  // namespace

asio::awaitable<SessionEnd> relay_session(const RelayContext& context, ForwardClient forward,
                                          const RelayReportSender& reports,
                                          const RelayTimings& timings, HandlerGroup& handlers,
                                          std::shared_ptr<FrameBudget> budget) {
  auto executor = co_await asio::this_coro::executor;
  auto ws = std::make_shared<WebSocket>();
  try {
    *ws = co_await WebSocket::connect(relay_socket_url(context.config), timings.connect);
  } catch (const Error& error) {
    co_return SessionEnd{
        Error(fmt::format("could not connect to {}", context.config.server.href())).caused_by(error),
        false};
  }
  auto connection = std::make_shared<ConnectionState>(ws, std::move(budget));
  auto session = std::make_shared<Session>(context, std::move(forward), reports, timings, handlers,
                                           std::move(connection), executor);
  session->start();
  co_return co_await session->ended();
}

}  // namespace morvanta::listen
