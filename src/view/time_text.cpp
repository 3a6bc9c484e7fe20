#include "view/time_text.hpp"

#include <ctime>
#include <string>

namespace morvanta::view {
namespace {

bool to_local(const json::Timestamp& time, std::tm& local) noexcept {
  const auto seconds = static_cast<std::time_t>(time.unix_seconds());
  return ::localtime_r(&seconds, &local) != nullptr;
}

std::string local_text(const json::Timestamp& time, const std::tm& local, const char* format) {
  char text[64];
  if (std::strftime(text, sizeof text, format, &local) == 0) return time.to_rfc3339();
  return text;
}

std::string local_text(const json::Timestamp& time, const char* format) {
  // tzset on every call, so that the zone follows TZ as it is now; glibc's
  // localtime_r reads it only once otherwise.
  ::tzset();
  std::tm local{};
  if (!to_local(time, local)) return time.to_rfc3339();
  return local_text(time, local, format);
}

}  // namespace

std::string format_time(const json::Timestamp& time) {
  return local_text(time, "%Y-%m-%d %H:%M:%S");
}

std::string format_time_of_day(const json::Timestamp& time) { return local_text(time, "%H:%M:%S"); }

std::string format_row_time(const json::Timestamp& time, const json::Timestamp& now) {
  ::tzset();
  std::tm local{};
  std::tm today{};
  if (!to_local(time, local) || !to_local(now, today)) return time.to_rfc3339();
  if (local.tm_year == today.tm_year && local.tm_yday == today.tm_yday) {
    return local_text(time, local, "%H:%M:%S");
  }
  // The month by hand: %b would follow the locale, which the live view sets.
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return months[local.tm_mon] + local_text(time, local, " %d %H:%M");
}

}  // namespace morvanta::view
