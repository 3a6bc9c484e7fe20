// The plain lines of `listen` and of its preview: what is printed when the
// set-up is done, when the relay joins, when it has to reconnect, and for
// each handled delivery. Everything here only builds text.
//
// Texts from outside (event types and IDs, forwarding errors, reconnect
// reasons) are made safe for the terminal; names from the program's own
// records are printed as they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/forward_option.hpp"
#include "listen/delivery.hpp"
#include "listen/forward.hpp"
#include "listen/relay_session.hpp"
#include "listen/setup.hpp"
#include "records/sources.hpp"

namespace morvanta {

inline constexpr std::string_view ready_line = "Ready. Waiting for events; Ctrl-C to stop.\n";

// What `listen` prints once the set-up is done: "Listening in {}" with the
// scope's label, each listened source with its webhook URL, each target
// (with "  (only {})" naming the sources and event types its forwarding spec asks for),
// then an empty line. `specs` and the context's targets are paired by
// position.
std::string listen_context_text(const listen::ListenContext& context,
                                const std::vector<ForwardSpec>& specs);

// A reconnect delay: "{} s" below 120 s, else "{} min" rounded up; the
// fraction of a second is dropped first.
std::string retry_delay_text(std::chrono::nanoseconds delay);

// "Disconnected: {}. Retrying in {}.\n": the reason without its trailing
// dots, then the delay.
std::string reconnect_notice(const listen::RelayReport::Reconnecting& again);

// The column widths of the delivery lines: on a terminal the source column
// is as wide as the longest listened source name (in bytes, at most 24) and
// the type column 28; elsewhere nothing is padded.
struct LineWidths {
  std::size_t source = 0;
  std::size_t type = 0;
};
LineWidths line_widths(std::span<const records::Source> sources, bool terminal);

// One handled delivery of `listen`: time, source name or "-", type, ID,
// outcome of the first target by `view::target_outcome_text` (or "no target
// takes it") and, from the
// second attempt on, "  (attempt {})"; with `several` targets one
// "          -> {}  {}" line per outcome follows.
std::string delivery_lines(const listen::DeliveryReport& report, std::string_view time,
                           std::span<const records::Source> sources, LineWidths widths,
                           bool several);

// One handled delivery of the preview: time, type, ID, outcome, attempt.
std::string preview_delivery_line(const listen::DeliveryReport& report, std::string_view time);

}  // namespace morvanta
