/*
 * Runs the view's HTTP work as coroutines that turn one request's result into data the view can
 * show. The two actions share one posting routine, which words success or failure as a notice for
 * a sink. The two loads store their event ID or request number before the request starts, so that
 * a failure carries it too, then send either the parsed answer or the error text through the
 * view's channel.
 */
#include "live/live_tasks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "client/event_list_query.hpp"
#include "platform/error.hpp"

namespace morvanta::live {

std::string page_query(const PageRequest& request) {
  EventListQuery query;
  // A limit of 500 goes out as 100, and one of 50 stays as it is. The type is spelled out because
  // the literal alone would be deduced as int.
  query.limit = std::min<std::uint64_t>(request.limit, 100);
  query.source_id = request.source_id;
  query.status = request.status;
  query.event_type = request.event_type;
  query.cursor = request.cursor;
  return event_list_query(query);
}

namespace {

// Posts `body` and tells the outcome as a notice: `sent` words the answer,
// and a failure reads "Couldn't {verb} {event}: {reason}".
template <class Answer, class Body, class Sent>
boost::asio::awaitable<void> post_action(ApiClient client, std::string path, Body body,
                                         std::string_view verb, std::string event_id,
                                         NoticeSink notices, Sent sent) {
  // Declared outside the try so that success and failure both reach the one call below. The verb
  // is a view held across the await, so callers must pass text that outlives the task, as the
  // string literals here do.
  Notice notice;
  try {
    notice.text = sent(co_await api_post_json<Answer>(client, std::move(path), body));
  } catch (const Error& error) {
    notice = Notice{fmt::format("Couldn't {} {}: {}", verb, event_id, error.what()), true};
  }
  notices(std::move(notice));
}

}  // namespace

// Not a coroutine itself: it moves its arguments into the frame of post_action, so the returned
// awaitable does not refer to this call's parameters.
boost::asio::awaitable<void> replay_action_task(ApiClient client, std::string path,
                                                records::NewReplay body, std::string event_id,
                                                NoticeSink notices) {
  return post_action<records::Replay>(
      std::move(client), std::move(path), std::move(body), "replay", std::move(event_id),
      std::move(notices), [](const records::Replay& replay) {
        return fmt::format("{} sent; its answer shows here as a new attempt.", replay.label);
      });
}

boost::asio::awaitable<void> resend_action_task(ApiClient client, std::string path,
                                                records::NewTestEvent body, std::string event_id,
                                                NoticeSink notices) {
  return post_action<records::TestEvent>(
      std::move(client), std::move(path), std::move(body), "resend", std::move(event_id),
      std::move(notices), [](const records::TestEvent& sent) {
        // The ID is the new event's, taken from the answer, while a failure names the event that
        // was passed in.
        return fmt::format("Resent as {}; it shows here when it arrives.", sent.event_id);
      });
}

boost::asio::awaitable<void> load_event_task(ApiClient client, std::string path,
                                             ToView to_view,
                                             std::string event_id) {
  // The string alternative holds the place until a result comes, since DetailLoaded cannot be
  // built without an event.
  LoadedEvent loaded{std::move(event_id), std::string()};
  try {
    // The body is formatted here, off the screen's thread.
    loaded.result = DetailLoaded(co_await api_get_json<records::Event>(client, std::move(path)));
  } catch (const Error& error) {
    loaded.result = std::string(error.what());
  }
  to_view.send(std::move(loaded));
}

boost::asio::awaitable<void> load_event_page_task(ApiClient client,
                                                  ToView to_view,
                                                  std::string path, PageRequest request) {
  LoadedPage loaded{request.request, std::string()};
  try {
    const std::string query = page_query(request);
    loaded.result = co_await api_get_json<records::EventPage>(client, path + "?" + query);
  } catch (const Error& error) {
    loaded.result = std::string(error.what());
  }
  to_view.send(std::move(loaded));
}

boost::asio::awaitable<void> send_to_target_task(listen::ForwardClient forward,
                                                 ToView to_view,
                                                 Url target, records::Relayed request,
                                                 std::string event_id) {
  // A target that refuses the connection comes back as text within the outcome, so there is no
  // catch here to turn it into a message.
  listen::ForwardResult result =
      co_await listen::forward_event(std::move(forward), std::move(target), std::move(request));
  to_view.send(LocalSendResult{std::move(event_id), std::move(result.outcome)});
}

}  // namespace morvanta::live
