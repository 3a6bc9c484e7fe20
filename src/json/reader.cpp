/*
 * Walks JSON text with one cursor, pos_, and turns it into numbers, strings, generic Values or
 * Held trees, or passes over values that are not kept. The next byte, seen through peek, picks the
 * scalar reader or container loop. Containers alternate next_member or next_element with a value
 * until the closing bracket is seen, then consume it. Strings come back as views into the text, or
 * into the shared scratch_ buffer when they hold escapes, so a caller copies one before reading
 * on. Failures throw Error::json with a line and column.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/ascii.hpp"
#include "platform/error.hpp"
#include "platform/utf8.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace morvanta::json {
namespace {

constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";

// Eight bytes at a time: does any of them need a closer look in a string
// (a quote, a backslash, a control character or a non-ASCII byte)?
bool plain_ascii_word(const char* p) noexcept {
  std::uint64_t w;
  // memcpy, because p need not be aligned for a 64-bit load.
  std::memcpy(&w, p, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  // A byte equal to the quote becomes 0 here, and taking 1 from 0 gives 0xFF, which sets its high
  // bit; a byte below 0x20 wraps likewise when 0x20 is taken off. A borrow can also flag the byte
  // above a hit, which does not matter because the word is judged as a whole.
  std::uint64_t quote = w ^ (ones * '"');
  std::uint64_t slash = w ^ (ones * '\\');
  std::uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20);
  return ((special | w) & highs) == 0;
}

// Moves p past the bytes that need no closer look in a string, 16 or 8 at a
// time, stopping at the block that holds one.
const char* skip_plain(const char* p, const char* end) noexcept {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: control characters and every non-ASCII byte are below ' '.
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                   _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(special);
    // The lowest set bit marks the first special byte, so this path stops exactly on it.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8 && plain_ascii_word(p)) p += 8;
  // What is left is under eight bytes or a word with a special byte somewhere in it. The result
  // may thus point at a plain byte, and callers must be ready to step over it.
  return p;
}

// Expects no surrogates, which read_escape sees to. U+20AC takes the three-byte form: 0xE0 | 2,
// 0x80 | 2, 0x80 | 0x2C, giving E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Doubles go through append_double, so 3.0 shows as `3.0` and cannot be taken for an integer.
std::string unexpected(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return "integer `" + std::to_string(n.u64) + "`";
    case Number::Kind::i64: return "integer `" + std::to_string(n.i64) + "`";
    case Number::Kind::f64: break;
  }
  std::string out = "floating point `";
  append_double(out, n.f64);
  out += '`';
  return out;
}

std::string unexpected_string(std::string_view s) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    auto c = static_cast<unsigned char>(ch);
    // The C1 control characters U+0080-U+009F (UTF-8 C2 80-C2 9F) are
    // control characters too, and as invisible in a message as C0 ones.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += "\\u{";
        out += digits[next >> 4];
        out += digits[next & 0xF];
        out += '}';
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Uses the wording of invalid_type, so a mismatch reads the same from a held value as from the
// text.
std::string unexpected(const Held& h) {
  switch (h.kind) {
    case Held::Kind::null: return "null";
    case Held::Kind::boolean: return h.boolean ? "boolean `true`" : "boolean `false`";
    case Held::Kind::u64: return "integer `" + std::to_string(h.u64) + "`";
    case Held::Kind::i64: return "integer `" + std::to_string(h.i64) + "`";
    case Held::Kind::f64: {
      Number n;
      n.kind = Number::Kind::f64;
      n.f64 = h.f64;
      return unexpected(n);
    }
    case Held::Kind::string: return unexpected_string(h.text);
    case Held::Kind::array: return "sequence";
    case Held::Kind::object: return "map";
  }
  return "null";
}

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`.
std::string expected_list(const std::string_view* names, std::size_t count) {
  std::string out;
  if (count == 1) {
    out.append("`").append(names[0]).append("`");
  } else if (count == 2) {
    out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      out.append("`").append(names[i]).append("`");
    }
  }
  return out;
}

void append_double(std::string& out, double d) {
  // Shortest round-trip digits from the standard library, laid out as
  // decimal text for magnitudes people read as such and with an exponent
  // otherwise ("1e300", "1.5e-7").
  char buf[32];
  // The scientific form keeps digits and exponent apart at any magnitude: 1500 prints as 1.5e+03,
  // which leaves digits "15" and exp10 3.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars accepts no leading plus, so it is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  if (negative) out += '-';
  if (digits == "0") {
    out += "0.0";
    return;
  }
  int length = static_cast<int>(digits.size());
  // The value is digits times 10^k, and kk is the place of the decimal point counted from the
  // first digit. For 1500, k = 2 and kk = 4: "15", two zeros, ".0". For 12.5, k = -1 and kk = 2
  // put the point after "12". For 0.00123, kk = -2 adds two zeros after "0.". For 1.5e-7, kk = -6
  // falls through to the exponent form, which writes kk - 1 = -7.
  int k = exp10 - (length - 1);
  int kk = length + k;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// ---------------------------------------------------------------------------
// Positions and failures.

std::string Reader::with_position(std::string_view message, std::size_t offset) const {
  std::string_view text(begin_, static_cast<std::size_t>(end_ - begin_));
  offset = std::min(offset, text.size());
  std::size_t start_of_line = 0;
  if (offset > 0) {
    std::size_t nl = text.rfind('\n', offset - 1);
    if (nl != std::string_view::npos) start_of_line = nl + 1;
  }
  std::size_t line = 1 + static_cast<std::size_t>(
                             std::count(text.begin(), text.begin() + start_of_line, '\n'));
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(offset - start_of_line);
  return out;
}

// Blames the byte just consumed, so pos_ must already be past it.
void Reader::fail(std::string_view message) const { fail_at(offset(), message); }

// Blames the next, unconsumed byte by counting it in; at the end of the text there is none to
// count.
void Reader::fail_peek(std::string_view message) const {
  fail_at(offset() + (pos_ != end_ ? 1 : 0), message);
}

void Reader::fail_at(std::size_t offset, std::string_view message) const {
  throw Error::json(with_position(message, offset));
}

// Reads a scalar in full, both to name it in the message and so that broken syntax is reported
// first. Containers are named from their opening bracket alone.
void Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (int c = peek()) {
    case 'n': read_literal("null"); found = "null"; break;
    case 't': read_literal("true"); found = "boolean `true`"; break;
    case 'f': read_literal("false"); found = "boolean `false`"; break;
    case '"': found = unexpected_string(read_string()); break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    case end: fail_peek("EOF while parsing a value");
    default:
      if (c == '-' || is_ascii_digit(c)) {
        found = unexpected(read_number());
        break;
      }
      fail_peek("expected value");
  }
  std::string message = "invalid type: " + found + ", expected ";
  message += expected;
  // A container is still unread, so its bracket is the byte to point at; a scalar already lies
  // behind pos_.
  if (found == "sequence" || found == "map") fail_peek(message);
  fail(message);
}

// ---------------------------------------------------------------------------
// Structure.

bool Reader::next_member(bool& first) {
  // first is the caller's flag, true until the first member and cleared here. On true the cursor
  // is at the key's opening quote; on false it is still at the '}', which the caller has to
  // consume.
  int c = peek();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c == end) {
    fail_peek("EOF while parsing an object");
  } else if (!first) {
    fail_peek("expected `,` or `}`");
  }
  first = false;
  if (c == '"') return true;
  // A '}' gets here only after a comma, since one without was accepted above.
  if (c == '}') fail_peek("trailing comma");
  if (c == end) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

// Copy the key before reading on: the view may lie in scratch_.
std::string_view Reader::read_key() { return read_string(); }

void Reader::read_colon() {
  int c = peek();
  if (c == ':') {
    ++pos_;
    return;
  }
  if (c == end) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// Works like next_member but leaves the element unchecked: "[,1]" returns true at the comma, which
// the value reader then refuses.
bool Reader::next_element(bool& first) {
  int c = peek();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c == end) {
    fail_peek("EOF while parsing a list");
  } else if (!first) {
    fail_peek("expected `,` or `]`");
  }
  first = false;
  if (c == ']') fail_peek("trailing comma");
  if (c == end) fail_peek("EOF while parsing a value");
  return true;
}

// Ends an array whose length the caller knows, once its last element is read. A further element is
// refused, and a comma right before the ']' gets its own message.
void Reader::end_fixed_array() {
  int c = peek();
  if (c == ']') {
    close_array();
    return;
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c == end) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

// Has to follow the top-level value; without it "1 2" would read as 1.
void Reader::finish() {
  if (peek() != end) fail_peek("trailing characters");
}

// ---------------------------------------------------------------------------
// Scalars.

void Reader::read_literal(std::string_view word) {
  // The first byte is skipped unchecked because the caller chose the word by it. The byte after
  // the word is not looked at either: the x of "nullx" is left for the next step to refuse.
  ++pos_;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ == end_) fail("EOF while parsing a value");
    if (*pos_++ != word[i]) fail("expected ident");
  }
}

// The cursor must be at the opening quote. Without escapes the result is a view into the text and
// nothing is copied; the first backslash hands over to read_string_slow.
std::string_view Reader::read_string() {
  ++pos_;  // the opening quote
  const char* start = pos_;
  bool ascii = true;
  for (;;) {
    pos_ = skip_plain(pos_, end_);
    if (pos_ == end_) fail("EOF while parsing a string");
    auto c = static_cast<unsigned char>(*pos_);
    if (c == '"') {
      std::string_view s(start, static_cast<std::size_t>(pos_ - start));
      ++pos_;
      // ASCII is valid UTF-8 already, so the check runs only when a high byte was seen.
      if (!ascii && !is_valid_utf8(s)) fail("invalid unicode code point");
      return s;
    }
    if (c == '\\') return read_string_slow(start);
    if (c < 0x20) {
      // Consumed first, so that fail points at the control character itself.
      ++pos_;
      fail(control_character);
    }
    if (c >= 0x80) ascii = false;
    ++pos_;
  }
}

// Entered with pos_ on the first backslash and start on the first content byte, so the plain
// prefix is copied before decoding goes on. The returned view of scratch_ is overwritten by the
// next string with an escape, whether read or skipped.
std::string_view Reader::read_string_slow(const char* start) {
  scratch_.assign(start, pos_);
  for (;;) {
    const char* run = pos_;
    while (pos_ != end_) {
      auto c = static_cast<unsigned char>(*pos_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    scratch_.append(run, pos_);
    if (pos_ == end_) fail("EOF while parsing a string");
    char c = *pos_;
    if (c == '"') {
      ++pos_;
      // Escapes append only valid UTF-8, but the raw bytes between them have not been checked yet.
      if (!is_valid_utf8(scratch_)) fail("invalid unicode code point");
      return scratch_;
    }
    if (c == '\\') {
      ++pos_;
      read_escape(scratch_, true);
      continue;
    }
    ++pos_;
    fail(control_character);
  }
}

// After a backslash. `validate` also checks that surrogates pair up; a
// skipped string only needs its escapes to be well formed.
void Reader::read_escape(std::string& out, bool validate) {
  if (pos_ == end_) fail("EOF while parsing a string");
  char c = *pos_++;
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
  }
  auto hex4 = [this]() -> std::uint32_t {
    // With fewer than four bytes left the text counts as cut short, and the position reported is
    // its end.
    if (end_ - pos_ < 4) {
      pos_ = end_;
      fail("EOF while parsing a string");
    }
    int v = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      int h = hex_digit_value(static_cast<unsigned char>(pos_[i]));
      // A bad digit is remembered rather than thrown at once, so the failure is placed after all
      // four.
      ok = ok && h >= 0;
      v = v * 16 + (h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) fail("invalid escape");
    return static_cast<std::uint32_t>(v);
  };
  std::uint32_t n = hex4();
  // A skipped pair needs no joining: skip_string meets its second half as an escape of its own.
  if (!validate) return;
  if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return;
  }
  for (char want : {'\\', 'u'}) {
    if (pos_ == end_) fail("EOF while parsing a string");
    if (*pos_++ != want) fail("unexpected end of hex escape");
  }
  std::uint32_t n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
  append_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00));
}

void Reader::skip_string() {
  ++pos_;
  for (;;) {
    pos_ = skip_plain(pos_, end_);
    if (pos_ == end_) fail("EOF while parsing a string");
    auto c = static_cast<unsigned char>(*pos_);
    if (c == '"') {
      ++pos_;
      return;
    }
    ++pos_;
    if (c == '\\') {
      // Only a bin for read_escape here, cleared so that it does not grow. Any earlier string view
      // into scratch_ is lost.
      scratch_.clear();
      read_escape(scratch_, false);
    } else if (c < 0x20) {
      fail(control_character);
    }
  }
}

// The cursor must be at '-' or a digit. Integers from 0 up become u64 and negative ones i64; a
// fraction, an exponent or a size beyond 64 bits makes the number f64.
Number Reader::read_number() {
  const char* start = pos_;
  bool negative = *pos_ == '-';
  if (negative) {
    ++pos_;
    if (pos_ == end_) fail("EOF while parsing a value");
  }
  char first = *pos_++;
  if (!is_ascii_digit(first)) fail("invalid number");
  Number n;
  bool integer = true;
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  bool overflow = false;
  if (first == '0') {
    // JSON allows no leading zeros: in "01" the 1 is blamed.
    if (pos_ != end_ && is_ascii_digit(*pos_)) fail_peek("invalid number");
  } else {
    while (pos_ != end_ && is_ascii_digit(*pos_)) {
      auto digit = static_cast<std::uint64_t>(*pos_ - '0');
      // Tests before multiplying whether the new digit still fits. For 18446744073709551615 the
      // last step compares 1844674407370955161 with (max - 5) / 10, which is equal, so it passes;
      // a final 6 lowers the bound by one and sets overflow. The flag then stays set while
      // significand wraps.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      significand = significand * 10 + digit;
      ++pos_;
    }
  }
  if (pos_ != end_ && *pos_ == '.') {
    integer = false;
    ++pos_;
    if (pos_ == end_) fail_peek("EOF while parsing a value");
    if (!is_ascii_digit(*pos_)) fail_peek("invalid number");
    while (pos_ != end_ && is_ascii_digit(*pos_)) ++pos_;
  }
  if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_) fail("EOF while parsing a value");
    if (!is_ascii_digit(*pos_++)) fail("invalid number");
    while (pos_ != end_ && is_ascii_digit(*pos_)) ++pos_;
  }
  if (integer && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::u64;
      n.u64 = significand;
      return n;
    }
    // -0 is kept out because an integer has no negative zero; it becomes the double -0.0. The
    // limit of 2^63 lets -9223372036854775808 in, and subtracting from 0 in unsigned arithmetic
    // avoids signed overflow.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::i64;
      n.i64 = static_cast<std::int64_t>(0 - significand);
      return n;
    }
  }
  n.kind = Number::Kind::f64;
  // Converts from the text again, so a wrapped significand has no effect on the double.
  auto res = std::from_chars(start, pos_, n.f64);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large, or too small to be told from zero: estimate the decimal
    // exponent from the digits before the point and the exponent part.
    const char* p = start + (negative ? 1 : 0);
    // The sign of this estimate decides between failure and zero. 1e400 has one digit before the
    // point, and 1 + 400 = 401 fails; 0.001e-400 has two zeros after it, and -2 - 400 = -402 gives
    // zero.
    long magnitude = 0;
    bool seen_nonzero = false;
    for (; p != pos_ && is_ascii_digit(*p); ++p) {
      if (*p != '0') seen_nonzero = true;
      if (seen_nonzero) ++magnitude;
    }
    if (p != pos_ && *p == '.') {
      // Only zeros ahead of the first significant digit shift the magnitude, so the loop ends at
      // that digit.
      for (++p; p != pos_ && is_ascii_digit(*p) && !seen_nonzero; ++p) {
        if (*p != '0') {
          seen_nonzero = true;
        } else {
          --magnitude;
        }
      }
    }
    const char* e = std::find_if(start, pos_, [](char c) { return c == 'e' || c == 'E'; });
    if (e != pos_) {
      ++e;
      bool minus = *e == '-';
      if (*e == '+' || *e == '-') ++e;
      long exp = 0;
      // Capped at each step, so a very long exponent cannot overflow long.
      for (; e != pos_; ++e) exp = std::min(exp * 10 + (*e - '0'), 100000L);
      magnitude += minus ? -exp : exp;
    }
    if (magnitude > 0) fail("number out of range");
    n.f64 = negative ? -0.0 : 0.0;
  }
  return n;
}

// Checks form only and computes nothing, so 1e999 passes here though read_number refuses it.
void Reader::skip_number() {
  if (*pos_ == '-') ++pos_;
  if (pos_ == end_) fail("invalid number");
  char first = *pos_++;
  if (first == '0') {
    if (pos_ != end_ && is_ascii_digit(*pos_)) fail_peek("invalid number");
  } else if (is_ascii_digit(first)) {
    while (pos_ != end_ && is_ascii_digit(*pos_)) ++pos_;
  } else {
    fail("invalid number");
  }
  if (pos_ != end_ && *pos_ == '.') {
    ++pos_;
    if (pos_ == end_ || !is_ascii_digit(*pos_)) fail_peek("invalid number");
    while (pos_ != end_ && is_ascii_digit(*pos_)) ++pos_;
  }
  if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_) fail("invalid number");
    if (!is_ascii_digit(*pos_++)) fail("invalid number");
    while (pos_ != end_ && is_ascii_digit(*pos_)) ++pos_;
  }
}

// ---------------------------------------------------------------------------
// Whole values.

Value Reader::read_value() { return read_value_at(peek()); }

// c is what peek returned, and the cursor must still be on that byte. Nested containers recurse
// through read_value, one call per level.
Value Reader::read_value_at(int c) {
  switch (c) {
    case 'n': read_literal("null"); return Value();
    case 't': read_literal("true"); return Value(true);
    case 'f': read_literal("false"); return Value(false);
    case '"': return Value(std::string(read_string()));
    case '[': {
      enter();
      Array items;
      bool first = true;
      while (next_element(first)) items.push_back(read_value());
      close_array();
      return Value(std::move(items));
    }
    case '{': {
      enter();
      Object members;
      bool first = true;
      while (next_member(first)) {
        // Copied because a string inside the value may overwrite scratch_ under the view.
        std::string key(read_key());
        read_colon();
        // A repeated key takes the later value: {"a":1,"a":2} leaves 2.
        members.insert_or_assign(std::move(key), read_value());
      }
      close_object();
      return Value(std::move(members));
    }
    case end: fail_peek("EOF while parsing a value");
    default: break;
  }
  if (c != '-' && !is_ascii_digit(c)) fail_peek("expected value");
  Number n = read_number();
  switch (n.kind) {
    case Number::Kind::u64: return Value::from_u64(n.u64);
    case Number::Kind::i64: return Value::from_i64(n.i64);
    case Number::Kind::f64: break;
  }
  return Value(n.f64);
}

Held Reader::read_held() { return read_held_at(peek()); }

Held Reader::read_held_at(int c) {
  Held h;
  switch (c) {
    case 'n': read_literal("null"); return h;
    case 't':
    case 'f':
      read_literal(c == 't' ? "true" : "false");
      h.kind = Held::Kind::boolean;
      h.boolean = c == 't';
      return h;
    case '"':
      h.kind = Held::Kind::string;
      h.text = read_string();
      return h;
    case '[': {
      enter();
      h.kind = Held::Kind::array;
      bool first = true;
      while (next_element(first)) h.items.push_back(read_held());
      close_array();
      return h;
    }
    case '{': {
      enter();
      h.kind = Held::Kind::object;
      bool first = true;
      while (next_member(first)) {
        std::string key(read_key());
        read_colon();
        // Appended with no search for the key, so repeats stay visible to the typed reader.
        h.members.push_back({std::move(key), read_held()});
      }
      close_object();
      return h;
    }
    case end: fail_peek("EOF while parsing a value");
    default: break;
  }
  if (c != '-' && !is_ascii_digit(c)) fail_peek("expected value");
  Number n = read_number();
  switch (n.kind) {
    // kind tells which number field counts; the others keep their zero.
    case Number::Kind::u64: h.kind = Held::Kind::u64, h.u64 = n.u64; break;
    case Number::Kind::i64: h.kind = Held::Kind::i64, h.i64 = n.i64; break;
    case Number::Kind::f64: h.kind = Held::Kind::f64, h.f64 = n.f64; break;
  }
  return h;
}

// Checks the syntax of one value without keeping it, with the same messages
// as a kept value. It keeps its own stack of open containers rather than
// recursing, so a skipped value may nest to any depth.
void Reader::skip_value() {
  std::string open;    // '[' or '{' per level entered
  bool first = false;  // the innermost container has no element yet
  for (;;) {
    int c = peek();
    switch (c) {
      case 'n': read_literal("null"); break;
      case 't': read_literal("true"); break;
      case 'f': read_literal("false"); break;
      case '"': skip_string(); break;
      case '[':
      case '{':
        ++pos_;
        open += static_cast<char>(c);
        first = true;
        break;
      case end: fail_peek("EOF while parsing a value");
      default:
        if (c != '-' && !is_ascii_digit(c)) fail_peek("expected value");
        skip_number();
    }
    // Move to the start of the next value, closing containers on the way.
    for (;;) {
      // For {"a":[1]} open grows to "{[". After the 1, next_element sees ']' and that level is
      // popped; next_member then sees '}', and the emptied stack ends the skip. A lone scalar
      // returns on its first pass.
      if (open.empty()) return;
      bool object = open.back() == '{';
      if (object ? next_member(first) : next_element(first)) {
        if (object) {
          skip_string();
          read_colon();
        }
        break;
      }
      // The closing bracket was only peeked at, so it is consumed here.
      ++pos_;
      open.pop_back();
      // The enclosing container has just gained this one as an element, so a comma or its own
      // bracket must follow.
      first = false;
    }
  }
}

}  // namespace morvanta::json
