// The `replay` command: one stored event delivered again to its
// destinations, or a bulk replay job over the events of a time window that
// is created, confirmed, started and watched to its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/args.hpp"
#include "json/timestamp.hpp"
#include "records/destinations.hpp"
#include "records/events.hpp"
#include "records/replays.hpp"

namespace morvanta {

class ApiClient;
struct Scope;

// The choices of a bulk replay, with names already turned into IDs.
struct BulkReplayOptions {
  std::optional<std::int64_t> rate;
  std::vector<std::string> statuses;    // as typed; parsed when the job is made
  std::vector<std::string> source_ids;  // one per `--source`, in option order
  std::vector<std::string> event_types;
  std::optional<std::string> destination_id;
  std::optional<std::uint64_t> since;   // seconds; 24 hours when absent
};

// Runs `morvanta replay` and prints on standard output. Errors pass unchanged.
boost::asio::awaitable<void> replay_command(const ApiClient& client, const Scope& scope,
                                            ReplayArgs args);

// The scope's destination that `text` names (ID, or name without ASCII
// case), or "No destination `{}` here; there are {}." with every name.
boost::asio::awaitable<records::Destination> lookup_destination(const ApiClient& client,
                                                                const Scope& scope,
                                                                std::string text);

std::vector<std::string> destination_names(const std::vector<records::Destination>& destinations);

// --- one event -------------------------------------------------------------

// Replays the event to each destination it went to (or to `destination`)
// and prints "Replay {} of {} to {}: delivery {}\n" per replay, with the ID
// as typed.
boost::asio::awaitable<void> replay_one_event(const ApiClient& client, const Scope& scope,
                                              std::string event_id,
                                              std::optional<records::Destination> destination);

// The destinations to replay to: only `destination` when given, else each
// destination of the event's deliveries once, in the order first seen.
// Fails with "{} went to no destination; name one with --destination."
std::vector<std::string> replay_target_ids(const records::Event& event,
                                           const std::optional<records::Destination>& destination);

// One replay per target, in order; the first failure ends the run.
boost::asio::awaitable<std::vector<records::Replay>> request_replays(
    const ApiClient& client, const Scope& scope, const records::Event& event,
    const std::optional<records::Destination>& destination);

// How a replay's destination is shown: the named destination's name, else
// the name of the event's first delivery there, else the destination's ID.
std::string replay_destination_text(const records::Replay& replay, const records::Event& event,
                                    const std::optional<records::Destination>& destination);

// --- bulk job ----------------------------------------------------------------

boost::asio::awaitable<void> replay_bulk(const ApiClient& client, const Scope& scope,
                                         const BulkReplayOptions& options, bool yes);

// Each word through parse_replay_status, duplicates kept; the first bad word
// fails.
std::vector<records::DeliveryState> parse_replay_statuses(const std::vector<std::string>& words);

// The body of the job: events received from `from` to `to`, narrowed by the
// options that are given.
records::NewReplayJob new_replay_job(const BulkReplayOptions& options,
                                     std::vector<records::DeliveryState> statuses,
                                     json::Timestamp from, json::Timestamp to);

boost::asio::awaitable<records::ReplayJob> create_replay_job(const ApiClient& client,
                                                             const Scope& scope,
                                                             const BulkReplayOptions& options);
boost::asio::awaitable<void> start_replay_job(const ApiClient& client, const Scope& scope,
                                              std::string job_id);
boost::asio::awaitable<records::ReplayJob> get_replay_job(const ApiClient& client,
                                                          const Scope& scope, std::string job_id);

// Polls the job every second until it has finished (and, after a final
// status, while deliveries are pending, for at most 30 s), showing a
// progress bar on a terminal and "{processed}/{total}" lines otherwise, then
// the summary. Ctrl-C, during a poll or between two, stops the watching at
// once ("Stopped watching; job {} keeps running."); the job keeps running. A
// failed poll ends the watch with its error; on a terminal the bar's line is
// ended first and the same line says that the job keeps running.
boost::asio::awaitable<void> watch_replay_job(const ApiClient& client, const Scope& scope,
                                              std::string job_id);

// Whether the watch is over after a look at `job` at `now`: a job that has
// finished (completed or cancelled) with nothing pending, or one that
// finished at least 30 s ago while deliveries were still pending.
// `settle_deadline` is set at the first final status seen and kept.
bool replay_watch_done(const records::ReplayJob& job, std::chrono::steady_clock::time_point now,
                       std::optional<std::chrono::steady_clock::time_point>& settle_deadline);

// The closing lines of a finished job.
std::string replay_summary_text(const records::ReplayJobSummary& summary);

}  // namespace morvanta
