#include "listen/relay_session.hpp"

#include <array>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "http/websocket.hpp"
#include "json/json.hpp"
#include "listen/handler_group.hpp"
#include "platform/style.hpp"
#include "records/phoenix.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using records::PhoenixMessage;

namespace {

constexpr auto wait_token = asio::as_tuple(asio::use_awaitable);

// What the reader hands the session: a message, the end of the connection
// (neither set), or the read's failure.
struct ReadItem {
  std::optional<WebSocketMessage> message;
  std::optional<Error> failure;
};

// Reads frames until the connection ends or fails, or the session stops
// taking them. Runs beside the session on its strand, so that a read is
// never cancelled halfway. Each frame takes one of `limit` credits, which
// the session gives back through `credits` once it is done with the frame.
asio::awaitable<void> read_frames(std::shared_ptr<WebSocket> ws, UnboundedSender<ReadItem> out,
                                  UnboundedReceiver<std::size_t> credits, std::size_t limit) {
  std::size_t available = limit;
  try {
    for (;;) {
      while (auto more = credits.try_receive()) available += *more;
      while (available == 0) {
        auto more = co_await credits.receive();
        if (!more) co_return;  // the session is gone
        available += *more;
      }
      --available;
      auto message = co_await ws->read();
      if (!message) {
        out.send(ReadItem{});
        co_return;
      }
      if (!out.send(ReadItem{std::move(message), std::nullopt})) co_return;
    }
  } catch (const Error& error) {
    out.send(ReadItem{std::nullopt, error});
  }
}

std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  return fmt::format("{:.3g}", static_cast<double>(d.count()) / 1000.0);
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

void throw_if(asio::cancellation_type cancelled) {
  if (cancelled != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// Waits for the join reply; returns once the join has succeeded.
asio::awaitable<void> await_join(UnboundedReceiver<ReadItem>& frames,
                                 const UnboundedSender<std::size_t>& credits,
                                 const std::string& topic, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto item = frames.try_receive()) {
      if (item->failure) throw *item->failure;
      if (!item->message) throw Error("the server closed the connection before the session started");
      credits.send(1);
      auto message = topic_message(*item->message, topic);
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
    if (Clock::now() >= deadline) throw Error("the server did not start the session in time");
    timer.expires_at(deadline);
    co_await (frames.async_wait(wait_token) || timer.async_wait(wait_token));
    throw_if((co_await asio::this_coro::cancellation_state).cancelled());
  }
}

}  // namespace

asio::awaitable<void> relay_session(const RelayContext& context, ForwardClient forward,
                                    const RelayEventSender& events,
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
  // The connection is dropped, without a closing handshake, however the
  // session ends; the reader then ends too.
  struct Drop {
    std::shared_ptr<WebSocket> ws;
    ~Drop() { ws->close(); }
  } drop{ws};
  auto frame_channel = make_unbounded_channel<ReadItem>();
  UnboundedReceiver<ReadItem> frames = std::move(frame_channel.second);
  auto credit_channel = make_unbounded_channel<std::size_t>();
  const UnboundedSender<std::size_t> credits = std::move(credit_channel.first);
  asio::co_spawn(executor,
                 read_frames(ws, std::move(frame_channel.first), std::move(credit_channel.second),
                             std::max<std::size_t>(timings.in_flight, 1)),
                 asio::detached);

  std::uint64_t ref = 1;
  co_await ws->send_text(join_message(topic, context.token));
  co_await await_join(frames, credits, topic, timings.join);

  events.send(RelayEvent{RelayEvent::Connected{}});
  backoff = timings.first_backoff;
  auto response_channel = make_unbounded_channel<HandledDelivery>();
  const ResponseSender response_sender = std::move(response_channel.first);
  UnboundedReceiver<HandledDelivery> responses = std::move(response_channel.second);
  const auto joined = Clock::now();
  auto next_heartbeat = joined + timings.heartbeat;
  auto silence_deadline = [&] { return std::max(joined, ws->last_frame()) + timings.silence; };

  asio::steady_timer timer(executor);
  std::minstd_rand rotation(std::random_device{}());

  for (;;) {
    const auto now = Clock::now();
    const std::array<bool, 3> ready{frames.ready() || now >= silence_deadline(),
                                    responses.ready(), now >= next_heartbeat};
    if (!ready[0] && !ready[1] && !ready[2]) {
      timer.expires_at(std::min(silence_deadline(), next_heartbeat));
      co_await (frames.async_wait(wait_token) || responses.async_wait(wait_token) ||
                timer.async_wait(wait_token));
      throw_if((co_await asio::this_coro::cancellation_state).cancelled());
      continue;
    }
    // Whatever is ready is taken in a rotating order, one thing a turn, so
    // that no source starves the others.
    const unsigned first = static_cast<unsigned>(rotation() % 3);
    unsigned chosen = first;
    for (unsigned i = 0; i < 3; ++i) {
      chosen = (first + i) % 3;
      if (ready[chosen]) break;
    }

    if (chosen == 0) {
      auto item = frames.try_receive();
      if (!item && frames.closed()) throw Error("the server closed the connection");
      if (!item) {
        throw Error(fmt::format("no word from the server for {} s", seconds_text(timings.silence)));
      }
      if (item->failure) throw *item->failure;
      if (!item->message) throw Error("the server closed the connection");
      auto message = topic_message(*item->message, topic);
      if (!message || message->event != "delivery") credits.send(1);  // a delivery's comes with its answer
      if (!message) continue;
      if (message->event == "delivery") {
        records::Push push;
        try {
          push = records::read_push(message->payload);
        } catch (const Error& error) {
          throw Error(fmt::format("unexpected delivery from the server: {}", error.what()));
        }
        std::vector<Url> targets = matching_target_urls(context.targets, push);
        handlers->spawn(
            run_delivery_handler(std::move(targets), std::move(push), forward, response_sender));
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
    } else if (chosen == 1) {
      auto handled = responses.try_receive();
      if (!handled) continue;  // cannot close: the session holds a sender
      credits.send(1);
      ++ref;
      co_await ws->send_text(
          PhoenixMessage::make("1", ref, topic, "response", json::to_value(handled->payload)).encode());
      events.send(RelayEvent{RelayEvent::Handled{std::move(handled->report)}});
    } else {
      ++ref;
      co_await ws->send_text(
          PhoenixMessage::make(std::nullopt, ref, "phoenix", "heartbeat", json::Object{}).encode());
      next_heartbeat += timings.heartbeat;
    }
  }
}

}  // namespace morvanta::listen
