#include "live/live_tasks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "client/event_list_query.hpp"
#include "platform/error.hpp"

namespace morvanta::live {

std::string page_query(const PageRequest& request) {
  EventListQuery query;
  query.limit = std::min<std::uint64_t>(request.limit, 100);
  query.source_id = request.source_id;
  query.status = request.status;
  query.event_type = request.event_type;
  query.cursor = request.cursor;
  return event_list_query(query);
}

boost::asio::awaitable<void> replay_action_task(ApiClient client, std::string path,
                                                records::NewReplay body, std::string event_id,
                                                LiveInbox inbox) {
  std::string message;
  try {
    const records::Replay replay =
        co_await api_post_json<records::Replay>(client, std::move(path), body);
    message = fmt::format("{} sent; its answer shows here as a new attempt.", replay.label);
  } catch (const Error& error) {
    message = fmt::format("Couldn't replay {}: {}", event_id, error.what());
  }
  inbox.send(Notice{std::move(message)});
}

boost::asio::awaitable<void> resend_action_task(ApiClient client, std::string path,
                                                records::NewTestEvent body, std::string event_id,
                                                LiveInbox inbox) {
  std::string message;
  try {
    const records::TestEvent sent =
        co_await api_post_json<records::TestEvent>(client, std::move(path), body);
    message = fmt::format("Resent as {}; it shows here when it arrives.", sent.event_id);
  } catch (const Error& error) {
    message = fmt::format("Couldn't resend {}: {}", event_id, error.what());
  }
  inbox.send(Notice{std::move(message)});
}

boost::asio::awaitable<void> load_event_task(ApiClient client, std::string path,
                                             LiveInbox inbox,
                                             std::string event_id) {
  LoadedEvent loaded{std::move(event_id), std::string()};
  try {
    // The body is formatted here, off the screen's thread.
    loaded.result = DetailLoaded(co_await api_get_json<records::Event>(client, std::move(path)));
  } catch (const Error& error) {
    loaded.result = std::string(error.what());
  }
  inbox.send(std::move(loaded));
}

boost::asio::awaitable<void> load_event_page_task(ApiClient client,
                                                  LiveInbox inbox,
                                                  std::string path, PageRequest request) {
  LoadedPage loaded{request.request, std::string()};
  try {
    const std::string query = page_query(request);
    loaded.result = co_await api_get_json<records::EventPage>(client, path + "?" + query);
  } catch (const Error& error) {
    loaded.result = std::string(error.what());
  }
  inbox.send(std::move(loaded));
}

boost::asio::awaitable<void> send_to_target_task(listen::ForwardClient forward,
                                                 LiveInbox inbox,
                                                 Url target, records::Relayed request,
                                                 std::string event_id) {
  listen::ForwardResult result =
      co_await listen::forward_event(std::move(forward), std::move(target), std::move(request));
  inbox.send(LocalSendResult{std::move(event_id), std::move(result.outcome)});
}

}  // namespace morvanta::live
