// The live view's background tasks: every API call and every send to a
// local target that the view needs runs as a task of its own, makes one
// request, and posts exactly one message to the view's inbox (dropped
// without a word when the view has gone). A failure never escapes a task:
// it becomes the message. The view starts them on the runtime beneath the
// command's strand, never on the strand itself nor on the screen's thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "client/api_client.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"
#include "json/timestamp.hpp"
#include "listen/forward.hpp"
#include "listen/relay_session.hpp"
#include "platform/unbounded_channel.hpp"
#include "records/events.hpp"
#include "records/relay.hpp"
#include "records/replays.hpp"
#include "records/test_events.hpp"
#include "live/live_view.hpp"

namespace morvanta::live {

struct LoadedEvent {
  std::string event_id;
  std::variant<DetailLoaded, std::string> result;  // the event, or the error text
};

struct LoadedPage {
  std::uint64_t request = 0;
  PageResult result;
};

struct LocalSendResult {
  std::string event_id;
  listen::TargetOutcome outcome;
};

struct Notice {
  std::string text;
  bool failed = false;  // the text says that an action failed
};

// What wakes the view's loop: its inbox holds these, in the order they
// came. The keys are readable; the wait for the rest of a key the screen
// holds part of is over; a signal came (SIGWINCH, SIGINT, SIGTERM, SIGHUP,
// SIGTSTP or SIGCONT); the frame timer is due; reports of the relay wait in
// the view's backlog (told once for all that came while it was not empty),
// and the end of the reports after the last one; the user's editor has
// closed, with the edited text or why there is none; and the messages of
// the background tasks.
struct KeysReady {};
struct KeyWaitOver {};
struct Signalled {
  int number = 0;
};
struct FrameDue {};
struct ReportsWaiting {};
struct ReportsClosed {};
struct EditorClosed {
  std::exception_ptr failure;
  std::string text;
};
using LiveMessage = std::variant<KeysReady, KeyWaitOver, Signalled, FrameDue, ReportsWaiting, ReportsClosed,
                                 EditorClosed, Notice, LoadedEvent, LoadedPage, LocalSendResult>;
// The sending end of the view's inbox: what the background tasks, the
// relay's reports and the loop's own watches post to the view through.
using ToView = UnboundedSender<LiveMessage>;

// Where a replay's or a resend's outcome goes: the view's inbox while the
// view runs (see ActionLedger). Called once, from the task's thread.
using NoticeSink = std::function<void(Notice)>;

// The query of one page load: limit (at most 100), source_id, status,
// event_type and cursor, each only when present, form-urlencoded.
std::string page_query(const PageRequest& request);

// POST `path` (.../events/{id}/replays); notices "{label} sent; its answer
// shows here as a new attempt." or, failed, "Couldn't replay {id}: {error}".
boost::asio::awaitable<void> replay_action_task(ApiClient client, std::string path,
                                                records::NewReplay body, std::string event_id,
                                                NoticeSink notices);

// POST `path` (.../events/{id}/resend); notices "Resent as {new id}; it
// shows here when it arrives." or, failed, "Couldn't resend {id}: {error}".
boost::asio::awaitable<void> resend_action_task(ApiClient client, std::string path,
                                                records::NewTestEvent body, std::string event_id,
                                                NoticeSink notices);

// GET `path` (.../events/{id}); posts the event or the error text.
boost::asio::awaitable<void> load_event_task(ApiClient client, std::string path,
                                             ToView to_view,
                                             std::string event_id);

// GET `path` (.../events) with the page's query; posts the page or the
// error text with the request's number.
boost::asio::awaitable<void> load_event_page_task(ApiClient client,
                                                  ToView to_view,
                                                  std::string path, PageRequest request);

// Forwards the request to the target as a delivery would be; posts the
// outcome. Nothing goes to the service.
boost::asio::awaitable<void> send_to_target_task(listen::ForwardClient forward,
                                                 ToView to_view,
                                                 Url target, records::Relayed request,
                                                 std::string event_id);

}  // namespace morvanta::live
