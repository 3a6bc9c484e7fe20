/*
 * Converts instants between RFC 3339 text, the system clock and a count of seconds plus
 * nanoseconds. Parsed text and clock readings both end in from_unix, which brings the nanoseconds
 * into range, so the writing side can treat them as a forward fraction of a second. Parsing moves
 * one cursor through the text and leaves the checks that need several fields to the end. A failure
 * travels as a pointer to a message, null meaning success, until parse turns it into an exception.
 */
#include "json/timestamp.hpp"

#include <cstdio>
#include <limits>

#include "platform/ascii.hpp"
#include "platform/error.hpp"

namespace morvanta::json {
namespace {

// try_parse hands out these pointers themselves; they point at string literals, so a caller may
// keep one without copying it.
constexpr const char* too_short = "premature end of input";
constexpr const char* invalid = "input contains invalid characters";
constexpr const char* too_long = "trailing input";
constexpr const char* out_of_range = "input is out of range";

constexpr std::int64_t nanos_per_second = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // January and February count as the last months of the year before, which puts the leap day at
  // the year's end, where it shifts no later month.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are moved down first to get the floor:
  // year -1 falls in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0, 31, 61, 92. For
  // 2024-03-01 doy is 0, doe is 24 * 365 + 6 = 8766, and the result is 5 * 146097 + 8766 - 719468
  // = 19783.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. The last term matters on an era's final day:
  // 146096 - 100 + 4 - 1 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool leap(std::int64_t y) noexcept { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `m` must be 1 to 12 because it indexes the table; try_parse has checked the month before calling
// this.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// A cursor over the text with the parser's failure texts.
struct Scan {
  std::string_view s;
  std::size_t i = 0;

  bool at_end() const noexcept { return i >= s.size(); }

  // Exactly `width` digits.
  const char* digits(int width, unsigned& out) noexcept {
    out = 0;
    for (int k = 0; k < width; ++k) {
      if (at_end()) return too_short;
      if (!is_ascii_digit(s[i])) return invalid;
      out = out * 10 + static_cast<unsigned>(s[i++] - '0');
    }
    return nullptr;
  }
  const char* literal(char c) noexcept {
    if (at_end()) return too_short;
    if (s[i] != c) return invalid;
    ++i;
    return nullptr;
  }
  // A field read into `out` and checked against its range.
  const char* field(int width, unsigned& out, unsigned lo, unsigned hi) noexcept {
    if (const char* e = digits(width, out)) return e;
    return out < lo || out > hi ? out_of_range : nullptr;
  }
  void skip_space() noexcept {
    while (!at_end() && is_ascii_space(s[i])) ++i;
  }
};

}  // namespace

Timestamp Timestamp::from_unix(std::int64_t seconds, std::int64_t nanos) noexcept {
  Timestamp t;
  seconds += nanos / nanos_per_second;
  nanos %= nanos_per_second;
  // A remainder keeps the sign of the dividend, so -1 ns is still -1 here and becomes 999'999'999
  // of the previous second.
  if (nanos < 0) {
    nanos += nanos_per_second;
    --seconds;
  }
  t.seconds_ = seconds;
  t.nanos_ = static_cast<std::uint32_t>(nanos);
  return t;
}

Timestamp Timestamp::from_sys(std::chrono::system_clock::time_point tp) noexcept {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return from_unix(0, ns);
}

Timestamp Timestamp::now() noexcept { return from_sys(std::chrono::system_clock::now()); }

std::chrono::system_clock::time_point Timestamp::to_sys() const noexcept {
  using namespace std::chrono;
  // One second is held back so that adding the nanoseconds cannot pass the clock's maximum. The
  // comparisons come before the sum, which would overflow for distant years.
  constexpr std::int64_t max_seconds =
      duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  if (seconds_ > max_seconds) return system_clock::time_point::max();
  if (seconds_ < -max_seconds) return system_clock::time_point::min();
  return system_clock::time_point(
      duration_cast<system_clock::duration>(std::chrono::seconds(seconds_) + nanoseconds(nanos_)));
}

const char* Timestamp::try_parse(std::string_view text, Timestamp& out) noexcept {
  Scan p{text};
  unsigned month, day, hour, minute, second;
  std::int64_t year = 0;
  // Four digits; years outside 0000-9999 carry a sign, as they are written.
  bool negative = false;
  if (!p.at_end() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    ++p.i;
    int count = 0;
    // At most six digits are taken; a seventh stays under the cursor and fails as a missing '-'
    // below.
    while (!p.at_end() && is_ascii_digit(text[p.i]) && count < 6) {
      year = year * 10 + (text[p.i++] - '0');
      ++count;
    }
    if (count < 4) return p.at_end() ? too_short : invalid;
    if (negative) year = -year;
  } else {
    unsigned y;
    if (const char* e = p.digits(4, y)) return e;
    year = y;
  }
  if (const char* e = p.literal('-')) return e;
  if (const char* e = p.field(2, month, 1, 12)) return e;
  if (const char* e = p.literal('-')) return e;
  if (const char* e = p.field(2, day, 1, 31)) return e;
  if (p.at_end()) return too_short;
  char sep = text[p.i];
  if (sep != 'T' && sep != 't' && sep != ' ') return invalid;
  ++p.i;
  if (const char* e = p.field(2, hour, 0, 23)) return e;
  if (const char* e = p.literal(':')) return e;
  if (const char* e = p.field(2, minute, 0, 59)) return e;
  if (const char* e = p.literal(':')) return e;
  // 60 is a leap second; it is held as the first second of the next minute.
  if (const char* e = p.field(2, second, 0, 60)) return e;

  std::int64_t nanos = 0;
  if (!p.at_end() && text[p.i] == '.') {
    ++p.i;
    if (p.at_end()) return too_short;
    if (!is_ascii_digit(text[p.i])) return invalid;
    int count = 0;
    while (!p.at_end() && is_ascii_digit(text[p.i])) {
      // Digits past the ninth are below a nanosecond: read and dropped.
      if (count < 9) nanos = nanos * 10 + (text[p.i] - '0');
      ++count;
      ++p.i;
    }
    // Scales a short fraction up to nanoseconds: ".5" leaves 5 with count 1, and eight more
    // factors of ten make 500'000'000.
    for (; count < 9; ++count) nanos *= 10;
  }

  p.skip_space();
  std::int64_t offset = 0;
  std::string_view rest = text.substr(p.i);
  if (starts_with_ignoring_ascii_case(rest, "UTC")) {
    p.i += 3;
  } else if (starts_with_ignoring_ascii_case(rest, "Z")) {
    p.i += 1;
  } else {
    if (p.at_end()) return too_short;
    char sign = text[p.i];
    if (sign != '+' && sign != '-') return invalid;
    ++p.i;
    // The cursor never passes the end, so this unsigned subtraction cannot wrap.
    if (text.size() - p.i < 2) return too_short;
    if (!is_ascii_digit(text[p.i]) || !is_ascii_digit(text[p.i + 1])) return invalid;
    unsigned hours = static_cast<unsigned>((text[p.i] - '0') * 10 + (text[p.i + 1] - '0'));
    p.i += 2;
    while (!p.at_end() && (text[p.i] == ':' || text[p.i] == ' ')) ++p.i;
    if (text.size() - p.i < 2) return too_short;
    char m1 = text[p.i], m2 = text[p.i + 1];
    // Two digits from 60 to 99 are a well-formed but excessive minute; anything else that fails is
    // a malformed one.
    if (m1 >= '6' && m1 <= '9' && is_ascii_digit(m2)) return out_of_range;
    if (!(m1 >= '0' && m1 <= '5') || !is_ascii_digit(m2)) return invalid;
    unsigned minutes = static_cast<unsigned>((m1 - '0') * 10 + (m2 - '0'));
    p.i += 2;
    offset = static_cast<std::int64_t>(hours) * 3600 + minutes * 60;
    if (sign == '-') offset = -offset;
  }
  p.skip_space();
  if (!p.at_end()) return too_long;
  // Range checks across fields wait until the whole text has been read, so a malformed ending is
  // reported before a day such as February 30. An offset of +23:59 passes, +24:00 does not.
  if (offset >= 86400 || offset <= -86400) return out_of_range;
  if (day > days_in_month(year, month)) return out_of_range;

  std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                         second - offset;
  // `out` is written only here, so a failed parse leaves the caller's value as it was.
  out = from_unix(seconds, nanos);
  return nullptr;
}

Timestamp Timestamp::parse(std::string_view text) {
  Timestamp t;
  if (const char* message = try_parse(text, t)) throw Error::json(message);
  return t;
}

void Timestamp::append_rfc3339(std::string& out) const {
  std::int64_t days = seconds_ / 86400;
  std::int64_t rem = seconds_ % 86400;
  // Before 1970 the remainder can be negative: -1 second becomes day -1 with 86399 seconds, that
  // is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Civil c = civil_from_days(days);
  char buf[64];
  int n;
  if (c.year >= 0 && c.year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
  } else {
    // The width of five includes the sign, so -1 is written "-0001" and 10000 as "+10000", both of
    // which try_parse reads back.
    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
  }
  out.append(buf, static_cast<std::size_t>(n));
  n = std::snprintf(buf, sizeof buf, "-%02u-%02uT%02d:%02d:%02d", c.month, c.day,
                    static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                    static_cast<int>(rem % 60));
  out.append(buf, static_cast<std::size_t>(n));
  if (nanos_ != 0) {
    // Picks the shortest of three, six or nine digits that loses nothing: 120'000'000 gives
    // ".120", 1'000 gives ".000001".
    if (nanos_ % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", nanos_ / 1'000'000);
    } else if (nanos_ % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", nanos_ / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", nanos_);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += 'Z';
}

std::string Timestamp::to_rfc3339() const {
  std::string out;
  out.reserve(32);
  append_rfc3339(out);
  return out;
}

}  // namespace morvanta::json
