/*
 * Replays stored events either one at a time, with one request per destination, or as a job that
 * the service runs over a time window. Control enters at replay_command, which turns typed names
 * into IDs and then takes one of the two paths. The bulk path creates the job first, because the
 * counts shown in the question come from that answer, and only then confirms, starts and watches
 * it. A job that selects nothing, or that the user does not agree to, is cancelled rather than
 * left unstarted. Once started, the job no longer depends on this process, so leaving the watch
 * does not stop it.
 */
#include "commands/replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/api_client.hpp"
#include "client/scope.hpp"
#include "commands/event_query.hpp"
#include "commands/replay_support.hpp"
#include "platform/ctrl_c_watch.hpp"
#include "platform/error.hpp"
#include "platform/standard_output.hpp"
#include "platform/style.hpp"
#include "platform/terminal.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Without a terminal on standard input this text also opens the error that names --yes, so it has
// to read well in front of that sentence.
constexpr std::string_view start_question = "Start the replay?";
// In seconds, 86400 in all, the same unit as BulkReplayOptions::since, which it replaces when
// absent.
constexpr std::uint64_t default_window_seconds = 24 * 3600;
constexpr std::size_t bar_width = 30;
constexpr auto poll_interval = 1s;
// After a job has finished, how long deliveries still pending are waited for.
constexpr auto settle_time = 30s;

// Only the ID goes through path_segment. The tail is appended as it is and so brings its own
// slash: "/start" gives "/replay-jobs/{id}/start", and the empty default addresses the job itself.
std::string job_path(const Scope& scope, std::string_view job_id, std::string_view tail = {}) {
  return scoped_path(scope, fmt::format("/replay-jobs/{}{}", path_segment(job_id), tail));
}

// The job, or the error of the poll: a failure ends a race with Ctrl-C as
// an answer does (the race waits for one success otherwise).
asio::awaitable<std::variant<records::ReplayJob, Error>> poll_replay_job(const ApiClient& client,
                                                                        const Scope& scope,
                                                                        std::string job_id) {
  // Only Error becomes a value here. An exception of another type still leaves the coroutine as a
  // failure, which does not end the race.
  try {
    co_return co_await get_replay_job(client, scope, std::move(job_id));
  } catch (Error& error) {
    co_return std::move(error);
  }
}

// A job in any other status counts as still running, so the watch goes on polling it.
bool is_final(records::ReplayJobStatus status) noexcept {
  return status == records::ReplayJobStatus::completed ||
         status == records::ReplayJobStatus::cancelled;
}

}  // namespace

asio::awaitable<void> replay_command(const ApiClient& client, const Scope& scope,
                                     ReplayArgs args) {
  std::optional<records::Destination> destination;
  // Looked up before the two paths part, since both use it: a name that matches nothing fails
  // before a replay or a job is requested.
  if (args.destination) destination = co_await lookup_destination(client, scope, *args.destination);

  if (args.event) {
    co_await replay_one_event(client, scope, std::move(*args.event), std::move(destination));
    co_return;
  }

  BulkReplayOptions options;
  for (const std::string& source : args.sources) {
    // The lookups run one after the other, and a failing one ends the command while no job exists
    // yet.
    options.source_ids.push_back((co_await find_source(client, scope, source)).id);
  }
  // Left empty when the option is absent; create_replay_job fills in the default window.
  if (args.since) options.since = parse_duration(*args.since);
  options.rate = args.rate;
  options.statuses = std::move(args.statuses);
  options.event_types = std::move(args.event_types);
  if (destination) options.destination_id = destination->id;
  co_await replay_bulk(client, scope, options, args.yes);
}

asio::awaitable<records::Destination> lookup_destination(const ApiClient& client,
                                                         const Scope& scope, std::string text) {
  std::vector<records::Destination> destinations =
      co_await api_get_json<std::vector<records::Destination>>(client,
                                                               scoped_path(scope, "/destinations"));
  // Copied out first because the next statement moves the list away, while the error for an
  // unknown name still has to show the names.
  const std::vector<std::string> names = destination_names(destinations);
  co_return require_destination(find_destination(std::move(destinations), text), names, text);
}

std::vector<std::string> destination_names(const std::vector<records::Destination>& destinations) {
  std::vector<std::string> names;
  names.reserve(destinations.size());
  for (const auto& d : destinations) names.push_back(d.name);
  return names;
}

// --- one event -------------------------------------------------------------

asio::awaitable<void> replay_one_event(const ApiClient& client, const Scope& scope,
                                       std::string event_id,
                                       std::optional<records::Destination> destination) {
  // The fetched event supplies both the destinations to replay to and the names shown for them.
  const records::Event event = co_await get_event(client, scope, event_id);
  const std::vector<records::Replay> replays =
      co_await request_replays(client, scope, event, destination);
  // The lines are gathered and printed together after the last request has succeeded. If a later
  // request fails, the error is reported without lines for the replays already requested.
  std::string out;
  for (const records::Replay& replay : replays) {
    out += safe_format("Replay {} of {} to {}: delivery {}\n", replay.number, event_id,
                       replay_destination_text(replay, event, destination), replay.delivery_id);
  }
  print(out);
}

std::vector<std::string> replay_target_ids(const records::Event& event,
                                           const std::optional<records::Destination>& destination) {
  std::vector<std::string> ids;
  if (destination) {
    ids.push_back(destination->id);
  } else {
    for (const records::Delivery& delivery : event.deliveries) {
      // An event can have several deliveries to one destination. Deliveries to A, B, A give the
      // targets A, B, so A gets one replay, not two.
      if (std::find(ids.begin(), ids.end(), delivery.destination_id) == ids.end()) {
        ids.push_back(delivery.destination_id);
      }
    }
  }
  // Can only happen without a named destination, when the event has no deliveries to take one
  // from.
  if (ids.empty()) {
    throw Error(fmt::format("{} went to no destination; name one with --destination.",
                            event.summary.id));
  }
  return ids;
}

asio::awaitable<std::vector<records::Replay>> request_replays(
    const ApiClient& client, const Scope& scope, const records::Event& event,
    const std::optional<records::Destination>& destination) {
  // Worked out before the first POST, so an event without a target fails with nothing sent.
  const std::vector<std::string> targets = replay_target_ids(event, destination);
  const std::string path =
      scoped_path(scope, "/events/" + path_segment(event.summary.id) + "/replays");
  std::vector<records::Replay> replays;
  for (const std::string& id : targets) {
    records::NewReplay body;
    body.destination_id = id;
    // Each request is awaited before the next one is sent, which keeps the results in the order of
    // the targets.
    replays.push_back(co_await api_post_json<records::Replay>(client, path, body));
  }
  co_return replays;
}

std::string replay_destination_text(const records::Replay& replay, const records::Event& event,
                                    const std::optional<records::Destination>& destination) {
  // The ID in the service's answer is compared, so the name is used only when the replay really
  // went to that destination.
  if (destination && destination->id == replay.destination_id) return destination->name;
  for (const records::Delivery& delivery : event.deliveries) {
    if (delivery.destination_id == replay.destination_id) {
      if (delivery.destination_name) return *delivery.destination_name;
      // The search stops at the first delivery to this destination even when it carries no name;
      // the ID is shown then, and later deliveries are not consulted.
      break;
    }
  }
  return replay.destination_id;
}

// --- bulk job ----------------------------------------------------------------

asio::awaitable<void> replay_bulk(const ApiClient& client, const Scope& scope,
                                  const BulkReplayOptions& options, bool yes) {
  const records::ReplayJob job = co_await create_replay_job(client, scope, options);
  // The job exists by now even though it selected nothing, so it is cancelled before the message
  // is printed.
  if (job.total == 0) {
    co_await cancel_replay_job(client, scope, job.id);
    print(safe_format("No events in {} match; nothing to replay.\n", scope_label(scope)));
    co_return;
  }
  print(safe_format("{} events match in {}: {} replays.\n", job.events, scope_label(scope),
                    job.total));

  if (!yes) {
    bool start = false;
    // Holds the error of a question that could not be asked or answered, for instance without a
    // terminal. A coroutine cannot co_await inside a catch handler, so the cancel request has to
    // wait until the handler has been left.
    std::optional<Error> unanswered;
    try {
      start = co_await confirm(std::string(start_question));
    } catch (Error& error) {
      unanswered = std::move(error);
    }
    if (!start) {
      // A job nobody agreed to is not left behind; a failed cancel is the
      // more pressing error.
      co_await cancel_replay_job(client, scope, job.id);
      if (unanswered) throw std::move(*unanswered);
      print("Cancelled; nothing was replayed.\n");
      co_return;
    }
  }

  // If the start request fails, its error passes on and no watch begins.
  co_await start_replay_job(client, scope, job.id);
  co_await watch_replay_job(client, scope, job.id);
}

std::vector<records::DeliveryState> parse_replay_statuses(const std::vector<std::string>& words) {
  std::vector<records::DeliveryState> states;
  states.reserve(words.size());
  // "failed" and "dead" both map to dead, so giving both words yields two equal entries.
  for (const std::string& word : words) states.push_back(parse_replay_status(word));
  return states;
}

records::NewReplayJob new_replay_job(const BulkReplayOptions& options,
                                     std::vector<records::DeliveryState> statuses,
                                     json::Timestamp from, json::Timestamp to) {
  records::NewReplayJob body;
  body.selection.from = from;
  body.selection.to = to;
  // An empty list means the option was not given. The field is then left untouched instead of
  // being set to an empty list, so that filter does not narrow the selection.
  if (!options.source_ids.empty()) body.selection.source_ids = options.source_ids;
  if (!statuses.empty()) body.selection.statuses = std::move(statuses);
  if (!options.event_types.empty()) body.selection.event_types = options.event_types;
  // These two are optional on both sides, so an absent option is passed on as absent without a
  // check.
  body.destination_id = options.destination_id;
  body.rate_per_second = options.rate;
  return body;
}

asio::awaitable<records::ReplayJob> create_replay_job(const ApiClient& client,
                                                      const Scope& scope,
                                                      const BulkReplayOptions& options) {
  // A bad status word fails before anything is sent.
  std::vector<records::DeliveryState> statuses = parse_replay_statuses(options.statuses);
  // A `since` of 7200 selects the last two hours; without one the window is the last 24 hours.
  const json::Timestamp from = time_ago(options.since.value_or(default_window_seconds));
  const json::Timestamp to = json::Timestamp::now();
  co_return co_await api_post_json<records::ReplayJob>(
      client, scoped_path(scope, "/replay-jobs"),
      new_replay_job(options, std::move(statuses), from, to));
}

// The ID is taken by value so that it lives in the coroutine's frame. The client and the scope are
// only referred to, so the caller must keep both alive until the awaited call has finished. The
// same holds for the other coroutines here.
asio::awaitable<void> start_replay_job(const ApiClient& client, const Scope& scope,
                                       std::string job_id) {
  co_await api_send_no_body(client, "POST", job_path(scope, job_id, "/start"));
}

asio::awaitable<records::ReplayJob> get_replay_job(const ApiClient& client, const Scope& scope,
                                                   std::string job_id) {
  co_return co_await api_get_json<records::ReplayJob>(client, job_path(scope, job_id));
}

asio::awaitable<void> watch_replay_job(const ApiClient& client, const Scope& scope,
                                       std::string job_id) {
  const bool on_terminal = is_terminal(StdStream::out);
  // No real count is -1, so a first answer of 0 still differs from it and prints a line when
  // output is not a terminal. It also marks that no bar has been drawn yet, which decides whether
  // a failure must end the bar's line.
  std::int64_t last_processed = -1;
  // Kept outside the loop because the waiting time runs from the first final status, not from the
  // latest poll.
  std::optional<std::chrono::steady_clock::time_point> settle_deadline;

  const auto executor = co_await asio::this_coro::executor;
  // Held for the whole watch, so that a Ctrl-C during a poll is kept and
  // answered at the next pause instead of ending the process.
  CtrlCWatch interrupts(executor);
  asio::steady_timer sleep(executor);

  using namespace asio::experimental::awaitable_operators;
  const auto stopped = [&job_id] {
    return safe_format("Stopped watching; job {} keeps running.\n", job_id);
  };

  for (;;) {
    // Ctrl-C during a poll ends the watch at once, as it does between polls,
    // instead of waiting for the answer or the request's time-out.
    auto polled = co_await (poll_replay_job(client, scope, job_id) ||
                            interrupts.async_wait(asio::as_tuple(asio::use_awaitable)));
    // The operator flattens the poll's variant: job, error, then Ctrl-C.
    if (polled.index() == 2) {
      print("\n" + stopped());
      co_return;
    }
    if (Error* failure = std::get_if<Error>(&polled)) {
      // The job runs on without us: end the bar's line, and say so, so that
      // nobody starts it a second time.
      if (on_terminal) print((last_processed >= 0 ? "\n" : "") + stopped());
      throw std::move(*failure);
    }
    const records::ReplayJob job = std::move(std::get<records::ReplayJob>(polled));
    // The carriage return moves back to the start of the line, so each bar overwrites the one
    // before. Elsewhere a line appears only on a change: polls of 0, 0, 5, 5, 10 out of 10 print
    // 0/10, 5/10 and 10/10.
    if (on_terminal) {
      print("\r" + progress_bar(job.processed, job.total, bar_width));
    } else if (job.processed != last_processed) {
      print(fmt::format("{}/{}\n", job.processed, job.total));
    }
    last_processed = job.processed;

    // Checked after the progress is shown, so the last count is visible before the summary.
    if (replay_watch_done(job, std::chrono::steady_clock::now(), settle_deadline)) {
      if (on_terminal) print("\n");
      print(replay_summary_text(job.summary));
      co_return;
    }

    // The timer must be armed again before each wait. The second counts from here, after the
    // answer, so a poll that took 0.4 s makes a round of about 1.4 s.
    sleep.expires_after(poll_interval);
    if (co_await replay_watch_select(sleep, interrupts) == WatchWake::interrupted) {
      print("\n" + stopped());
      co_return;
    }
  }
}

bool replay_watch_done(const records::ReplayJob& job, std::chrono::steady_clock::time_point now,
                       std::optional<std::chrono::steady_clock::time_point>& settle_deadline) {
  // Returning here keeps the deadline unset while the job runs, however long that takes.
  if (!is_final(job.status)) return false;
  // With 3 deliveries pending at the first final status, seen at second 100, the deadline is
  // second 130: a look at 129 goes on, one at 130 ends the watch. With nothing pending the first
  // final look ends it.
  if (!settle_deadline) settle_deadline = now + settle_time;
  return job.summary.pending <= 0 || now >= *settle_deadline;
}

std::string replay_summary_text(const records::ReplayJobSummary& summary) {
  std::string text = fmt::format("Done: {} delivered, {} failed, {} skipped.\n",
                                 summary.delivered, summary.failed, summary.skipped);
  // After a watch this holds only when the settle time ran out, since the watch otherwise ends
  // with nothing pending.
  if (summary.pending > 0) {
    text += fmt::format(
        "{} are still being delivered (retries follow each destination's policy); see "
        "`morvanta events list`.\n",
        summary.pending);
  }
  return text;
}

}  // namespace morvanta
