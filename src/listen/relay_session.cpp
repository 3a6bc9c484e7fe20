#include "listen/relay_session.hpp"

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
#include "platform/style.hpp"
#include "records/phoenix.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using records::PhoenixMessage;

namespace {

// What the session waits on, one queue in the order things happened.
struct Frame {  // a frame read from the server
  WebSocketMessage message;
};
struct ReadEnded {  // the server ended the connection (no failure), or reading failed
  std::optional<Error> failure;
};
struct Sent {  // a frame has gone out; for a response, the report to pass on
  std::optional<DeliveryReport> report;
};
struct SendFailed {
  Error error;
};
struct Tick {};  // the session's timer: a heartbeat may be due, or a limit passed
using Input = std::variant<Frame, ReadEnded, HandledDelivery, Sent, SendFailed, Tick>;
using Inbox = UnboundedSender<Input>;

// A frame for the writer; a response carries the report that goes to the
// display once it has been sent.
struct Outgoing {
  std::string text;
  std::optional<DeliveryReport> report;
};

// What the session shares with its reader, its writer and its timer. All of
// them run on the session's executor, one at a time, so nothing here needs a
// lock.
struct Link {
  explicit Link(asio::any_io_executor executor, std::shared_ptr<WebSocket> socket)
      : ws(std::move(socket)), timer(executor), gate(executor) {}

  std::shared_ptr<WebSocket> ws;
  asio::steady_timer timer;
  // The reader waits here while the session holds too many frames.
  asio::steady_timer gate;
  bool paused = false;
  bool stopped = false;
  // When the frame being written started going out, while one is.
  std::optional<Clock::time_point> sending_since;

  void resume() {
    paused = false;
    gate.cancel();
  }

  // The connection is dropped, without a closing handshake; the reader and
  // the writer then end.
  void stop() {
    stopped = true;
    timer.cancel();
    gate.cancel();
    ws->close();
  }

  // The next Tick at `when`, in place of any earlier one.
  void tick_at(Clock::time_point when, const Inbox& inbox) {
    timer.expires_at(when);
    timer.async_wait([inbox](boost::system::error_code ec) {
      if (!ec) inbox.send(Tick{});
    });
  }
};

// Reads frames until the connection ends or fails, pausing while the
// session asks it to.
asio::awaitable<void> read_frames(std::shared_ptr<Link> link, Inbox inbox) {
  try {
    for (;;) {
      while (link->paused && !link->stopped) {
        link->gate.expires_at(Clock::time_point::max());
        co_await link->gate.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (link->stopped) co_return;
      auto message = co_await link->ws->read();
      if (!message) {
        inbox.send(ReadEnded{});
        co_return;
      }
      if (!inbox.send(Frame{std::move(*message)})) co_return;
    }
  } catch (const Error& error) {
    inbox.send(ReadEnded{error});
  }
}

// Sends the session's frames one after the other, each once the one before
// has gone out, until the session lets go of the queue.
asio::awaitable<void> write_frames(std::shared_ptr<Link> link, UnboundedReceiver<Outgoing> frames,
                                   Inbox inbox) {
  while (auto frame = co_await frames.receive()) {
    link->sending_since = Clock::now();
    try {
      co_await link->ws->send_text(std::move(frame->text));
    } catch (const Error& error) {
      inbox.send(SendFailed{error});
      co_return;
    }
    link->sending_since.reset();
    if (!inbox.send(Sent{std::move(frame->report)})) co_return;
  }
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

// The end of the connection as the session reports it: once the server's
// close frame has come, any failure is just how its end showed.
[[noreturn]] void connection_ended(const Link& link, const std::optional<Error>& failure,
                                   const char* ended) {
  if (failure && !link.ws->peer_closed()) throw *failure;
  throw Error(ended);
}

// Waits for the join reply; returns once the join has succeeded.
asio::awaitable<void> await_join(UnboundedReceiver<Input>& inbox, const Inbox& self, Link& link,
                                 const std::string& topic, std::chrono::milliseconds limit) {
  constexpr const char* ended = "the server closed the connection before the session started";
  const auto deadline = Clock::now() + limit;
  link.tick_at(deadline, self);
  for (;;) {
    auto input = co_await inbox.receive();
    if (!input) continue;  // cannot close: the session holds a sender
    if (auto* read = std::get_if<ReadEnded>(&*input)) connection_ended(link, read->failure, ended);
    if (auto* failed = std::get_if<SendFailed>(&*input)) connection_ended(link, failed->error, ended);
    if (std::holds_alternative<Tick>(*input)) {
      if (Clock::now() >= deadline) throw Error("the server did not start the session in time");
      link.tick_at(deadline, self);
      continue;
    }
    auto* frame = std::get_if<Frame>(&*input);
    if (!frame) continue;
    auto message = topic_message(frame->message, topic);
    if (!message) continue;
    auto reply = message->reply();
    if (!reply) continue;
    if (reply->ok) co_return;
    std::optional<records::Refused> refused;
    try {
      refused = records::read_refused(reply->response);
    } catch (const Error&) {
      // Not a refusal we can read: said below with the response as it is.
    }
    if (refused) throw refusal(std::move(*refused));
    throw Error(fmt::format("the server refused the session: {}", json::write(reply->response)));
  }
}

}  // namespace

asio::awaitable<void> relay_session(const RelayContext& context, ForwardClient forward,
                                    const RelayReportSender& reports,
                                    std::chrono::milliseconds& backoff,
                                    const RelayTimings& timings,
                                    std::shared_ptr<HandlerGroup> handlers) {
  auto executor = co_await asio::this_coro::executor;
  const std::string topic = "cli:" + context.destination_id;
  const Url socket_url = relay_socket_url(context.config);

  auto ws = std::make_shared<WebSocket>();
  try {
    *ws = co_await WebSocket::connect(socket_url, timings.connect);
  } catch (const Error& error) {
    throw Error(fmt::format("could not connect to {}", context.config.server.href()))
        .caused_by(error);
  }
  auto link = std::make_shared<Link>(executor, ws);
  struct Stop {
    std::shared_ptr<Link> link;
    ~Stop() { link->stop(); }
  } stop{link};

  // Named variables rather than structured bindings: the lambdas below use
  // them, which clang does not allow of a binding.
  auto inbox_channel = make_unbounded_channel<Input>();
  const Inbox self = std::move(inbox_channel.first);
  UnboundedReceiver<Input> inbox = std::move(inbox_channel.second);
  auto outgoing_channel = make_unbounded_channel<Outgoing>();
  UnboundedSender<Outgoing> outgoing = std::move(outgoing_channel.first);
  UnboundedReceiver<Outgoing> to_write = std::move(outgoing_channel.second);
  asio::co_spawn(executor, read_frames(link, self), asio::detached);
  asio::co_spawn(executor, write_frames(link, std::move(to_write), self), asio::detached);

  std::uint64_t ref = 1;
  outgoing.send(Outgoing{join_message(topic, context.token), std::nullopt});
  co_await await_join(inbox, self, *link, topic, timings.join);

  reports.send(RelayReport{RelayReport::Connected{}});
  backoff = timings.first_backoff;
  const auto joined = Clock::now();
  auto next_heartbeat = joined + timings.heartbeat;
  auto silence_deadline = [&] { return std::max(joined, ws->last_frame()) + timings.silence; };
  // The next moment something may be due: a heartbeat, the silence limit,
  // or the limit of a send that has not gone out.
  auto next_tick = [&] {
    auto when = std::min(next_heartbeat, silence_deadline());
    if (link->sending_since) when = std::min(when, *link->sending_since + timings.silence);
    return when;
  };
  const Error silence(fmt::format("no word from the server for {} s", seconds_text(timings.silence)));
  link->tick_at(next_tick(), self);

  const std::size_t cap = std::max<std::size_t>(timings.in_flight, 1);
  std::size_t in_flight = 0;
  // Frames that came while `cap` deliveries were in flight, unread, in order.
  std::deque<WebSocketMessage> held;
  std::size_t held_bytes = 0;

  auto take_frame = [&](const WebSocketMessage& frame) {
    auto message = topic_message(frame, topic);
    if (!message) return;
    if (message->event == "delivery") {
      records::Push push;
      try {
        push = records::read_push(message->payload);
      } catch (const Error& error) {
        throw Error(fmt::format("unexpected delivery from the server: {}", error.what()));
      }
      std::vector<Url> targets = matching_target_urls(context.targets, push);
      ++in_flight;
      handlers->spawn(run_delivery_handler(std::move(targets), std::move(push), forward, self));
    } else if (message->event == "phx_error" || message->event == "phx_close") {
      throw Error("the server ended the session");
    } else if (message->event == "closed") {
      std::optional<records::Refused> refused;
      try {
        refused = records::read_refused(message->payload);
      } catch (const Error&) {
        // Not a refusal: the plain ending below.
      }
      if (refused) throw refusal(std::move(*refused));
      throw Error("the server ended the session");
    }
  };

  constexpr const char* ended = "the server closed the connection";
  for (;;) {
    auto input = co_await inbox.receive();
    if (!input) continue;  // cannot close: the session holds a sender
    if (auto* frame = std::get_if<Frame>(&*input)) {
      if (held.empty() && in_flight < cap) {
        take_frame(frame->message);
        continue;
      }
      held_bytes += frame->message.data.size();
      held.push_back(std::move(frame->message));
      if (held_bytes > timings.held_bytes) link->paused = true;
    } else if (auto* handled = std::get_if<HandledDelivery>(&*input)) {
      ++ref;
      outgoing.send(Outgoing{
          PhoenixMessage::encode_typed("1", ref, topic, "response", handled->payload),
          std::move(handled->report)});
    } else if (auto* sent = std::get_if<Sent>(&*input)) {
      if (!sent->report) continue;
      --in_flight;
      reports.send(RelayReport{RelayReport::Handled{std::move(*sent->report)}});
      while (!held.empty() && in_flight < cap) {
        WebSocketMessage frame = std::move(held.front());
        held.pop_front();
        held_bytes -= frame.data.size();
        take_frame(frame);
      }
      if (link->paused && held_bytes <= timings.held_bytes) link->resume();
    } else if (std::holds_alternative<Tick>(*input)) {
      const auto now = Clock::now();
      if (now >= silence_deadline()) throw silence;
      if (link->sending_since && now >= *link->sending_since + timings.silence) throw silence;
      if (now >= next_heartbeat) {
        ++ref;
        outgoing.send(Outgoing{
            PhoenixMessage::make(std::nullopt, ref, "phoenix", "heartbeat", json::Object{}).encode(),
            std::nullopt});
        next_heartbeat += timings.heartbeat;
      }
      link->tick_at(next_tick(), self);
    } else if (auto* read = std::get_if<ReadEnded>(&*input)) {
      connection_ended(*link, read->failure, ended);
    } else if (auto* failed = std::get_if<SendFailed>(&*input)) {
      connection_ended(*link, failed->error, ended);
    }
  }
}

}  // namespace morvanta::listen
