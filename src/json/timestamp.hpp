// An instant in UTC with nanosecond resolution, as the service's records carry
// it.
//
// Read from RFC 3339 text with any offset ("2024-03-01T12:00:00+02:00" is held
// as 10:00 UTC; "t", a space, "z" and "UTC" are taken too), written in UTC
// with "Z" and 0, 3, 6 or 9 fraction digits. The instant is held as whole
// seconds since 1970-01-01T00:00:00Z plus nanoseconds, so every year that the
// text form can name fits, also those that a nanosecond count would not.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta::json {

class Timestamp {
 public:
  constexpr Timestamp() noexcept = default;

  // `nanos` is brought into 0..999'999'999 by carrying whole seconds.
  static Timestamp from_unix(std::int64_t seconds, std::int64_t nanos = 0) noexcept;
  static Timestamp from_sys(std::chrono::system_clock::time_point t) noexcept;
  static Timestamp now() noexcept;

  // Reads RFC 3339 text; throws Error::json with the parser's message (no
  // position) when the text is not of the form.
  static Timestamp parse(std::string_view text);
  // The same without throwing: the message on failure, or null on success.
  static const char* try_parse(std::string_view text, Timestamp& out) noexcept;

  std::int64_t unix_seconds() const noexcept { return seconds_; }
  std::uint32_t subsec_nanos() const noexcept { return nanos_; }

  // The instant on the system clock, clamped to what it can hold.
  std::chrono::system_clock::time_point to_sys() const noexcept;

  // "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.500Z", ...
  std::string to_rfc3339() const;
  void append_rfc3339(std::string& out) const;

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace morvanta::json
