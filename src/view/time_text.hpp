// Times as the printouts and the live view show them, in the machine's local
// time zone (TZ as it is at the call).
#pragma once

#include <string>

#include "json/timestamp.hpp"

namespace morvanta::view {

// "%Y-%m-%d %H:%M:%S": the tables and the event details.
std::string format_time(const json::Timestamp& time);

// "%H:%M:%S" when the time falls on the local date of `now`, else
// "%b %d %H:%M" (English month abbreviation): the rows of the live view.
std::string format_row_time(const json::Timestamp& time, const json::Timestamp& now);

// "%H:%M:%S".
std::string format_time_of_day(const json::Timestamp& time);

// An instant far beyond the calendar the C library handles is shown as its
// RFC 3339 text in UTC by each of these rather than as nothing.

}  // namespace morvanta::view
