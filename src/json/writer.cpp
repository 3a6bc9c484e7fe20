#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "json/reader.hpp"
#include "json/timestamp.hpp"
#include "json/value.hpp"

namespace morvanta::json {

void append_quoted(std::string& out, std::string_view s) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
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
