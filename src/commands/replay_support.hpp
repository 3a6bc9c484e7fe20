// The pieces of a replay that stand apart from its flow: the status words of
// `--status`, the destination that `--destination` names, the question asked
// before a bulk job starts, the job's cancel request, its progress bar and
// the wait between two looks at a running job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/ctrl_c_watch.hpp"
#include "platform/error.hpp"
#include "records/destinations.hpp"
#include "records/replays.hpp"

namespace morvanta {

class ApiClient;
struct Scope;

// "pending", "delivered", and both "failed" and "dead" (the service's own
// word for a failed delivery), compared exactly. Anything else fails with
// "`{}` is not a status; use failed, delivered or pending".
records::DeliveryState parse_replay_status(std::string_view word);

// The first destination whose ID is `text` byte for byte or whose name is
// `text` with ASCII letters compared without case.
std::optional<records::Destination> find_destination(std::vector<records::Destination> destinations,
                                                     std::string_view text);

// POST of the scoped "/replay-jobs/{id}/cancel" without a body; the answer is
// not read. Errors pass unchanged.
boost::asio::awaitable<void> cancel_replay_job(const ApiClient& client, const Scope& scope,
                                               std::string job_id);

// "{question} Pass --yes to start without asking."
Error needs_yes_error(std::string_view question);

// Whether a typed answer (white space around it ignored) is a yes: exactly
// "y", "Y" or "yes".
bool is_yes_answer(std::string_view line) noexcept;

// Asks `question` with " [y/N] " on standard output and reads one line from
// standard input. Without a terminal on standard input nothing is asked and
// the answer is needs_yes_error. Ctrl-C while waiting for the answer ends the
// prompt's line and counts as no; the end of input (Ctrl-D) ends the line
// too, and is no unless a yes was typed before it. A failed write or read is an I/O error.
boost::asio::awaitable<bool> confirm(std::string question);

// "[###   ] 50%  15/30": `width` columns, "#" for the part done; the ratio is
// done/total kept within 0 and 1 (1 when total is 0 or less), rounded half
// away from zero; the counts are shown as they are.
std::string progress_bar(std::int64_t done, std::int64_t total, std::size_t width);

enum class WatchWake : std::uint8_t { slept, interrupted };

// Waits for whichever comes first: the armed `sleep` or a signal of
// `interrupts` (a failed wait for the signal counts as one). The other wait
// is cancelled, so both objects can be used for the next round.
boost::asio::awaitable<WatchWake> replay_watch_select(boost::asio::steady_timer& sleep,
                                                      CtrlCWatch& interrupts);

}  // namespace morvanta
