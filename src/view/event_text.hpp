// The texts of stored events that the printouts and the live view share:
// status names in their colours, source names, and the cells of one event.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/styled_text.hpp"
#include "records/events.hpp"
#include "records/sources.hpp"

namespace morvanta::view {

// The status's JSON name: "received", "pending", "delivered" or "failed".
std::string_view status_name(records::EventStatus status);

// A status word or HTTP status in its `status_style` (platform/style.hpp).
StyledText styled_status(std::string_view text);

// The name of the first source whose ID equals `id` byte for byte, or
// nothing. The view points into `sources`.
std::optional<std::string_view> source_name(std::span<const records::Source> sources,
                                            std::string_view id);

// The six cells of one event in the events table: its ID; its received time
// by `format_time`; the name of its source, or the source ID when no listed
// source has it; its type made safe for the terminal, or "-"; its status
// name by `styled_status`; "{delivered}/{deliveries}".
std::vector<StyledText> event_row(const records::EventSummary& event,
                                  std::span<const records::Source> sources);

}  // namespace morvanta::view
