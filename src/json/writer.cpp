#include "json/writer.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "json/reader.hpp"
#include "json/timestamp.hpp"
#include "json/value.hpp"
#include "platform/utf8.hpp"

namespace morvanta::json {

namespace {

// The number of bytes at the start of `bytes` (eight or more of them) that
// are written as they are, up to eight: printable ASCII other than '"' and
// '\\'. Each test sets the top bit of a byte that fails it, and may set it in
// a later byte too (the borrow of the usual tests for a zero byte and for a
// byte below n), never in an earlier one: the lowest is the first to fail.
inline unsigned plain_prefix(const char* bytes) noexcept {
  std::uint64_t w = 0;
  for (unsigned k = 0; k < 8; ++k) {
    w |= std::uint64_t{static_cast<unsigned char>(bytes[k])} << (8 * k);
  }
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t tops = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t backslash = w ^ (ones * '\\');
  const std::uint64_t found = w | ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) |
                              ((backslash - ones) & ~backslash);
  return static_cast<unsigned>(std::countr_zero(found & tops)) / 8;
}

}  // namespace

// Well-formed text is copied in runs. A byte that does not begin a well-formed
// UTF-8 character (one that never does, a continuation byte on its own, the
// start of a character cut short, an overlong form, a surrogate, or beyond
// U+10FFFF) is written as U+FFFD and the walk goes on at the next byte, as
// Go's encoding/json does: what we write is always UTF-8, which a WebSocket
// text frame and every reader of our files need.
void append_quoted(std::string& out, std::string_view s) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (s.size() - i >= 8) {
      const unsigned plain = plain_prefix(s.data() + i);
      i += plain;
      if (plain < 8) break;
    }
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      do {  // a stretch of non-ASCII text, as a whole word of other scripts
        const Utf8Char ch = decode_utf8(s, i);
        if (ch.valid) {
          i += ch.len;
        } else {
          out.append(s, run, i - run);
          out += kReplacementCharacter;
          run = ++i;
        }
      } while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80);
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void Writer::prefix() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (pretty_) newline();
}

void Writer::newline() {
  out_ += '\n';
  out_.append(2 * empty_.size(), ' ');
}

void Writer::open(char bracket) {
  prefix();
  out_ += bracket;
  empty_.push_back(true);
}

void Writer::close(char bracket) {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (pretty_ && !was_empty) newline();
  out_ += bracket;
}

void Writer::key(std::string_view k) {
  prefix();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::u64(std::uint64_t n) {
  prefix();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t n) {
  prefix();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void Writer::f64(double d) {
  if (!std::isfinite(d)) return null();
  prefix();
  append_double(out_, d);
}

void Writer::string(std::string_view s) {
  prefix();
  append_quoted(out_, s);
}

void Writer::timestamp(const Timestamp& t) {
  prefix();
  out_ += '"';
  t.append_rfc3339(out_);
  out_ += '"';
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return null();
    case Value::Kind::boolean: return boolean(v.as_bool());
    case Value::Kind::u64: return u64(v.as_u64());
    case Value::Kind::i64: return i64(v.as_i64());
    case Value::Kind::f64: return f64(v.as_f64());
    case Value::Kind::string: return string(v.as_string());
    case Value::Kind::array:
      begin_array();
      for (const Value& item : v.as_array()) value(item);
      return end_array();
    case Value::Kind::object:
      begin_object();
      for (const auto& [k, member] : v.as_object()) {
        key(k);
        value(member);
      }
      return end_object();
  }
}

}  // namespace morvanta::json
