// The JSON text writer: compact (no white space at all) or pretty (two spaces
// per level, "key": value, empty containers as {} and [], no final newline).
//
// Strings escape '"', '\\', \b \t \n \f \r, the other control characters as
// \u00xx (lower-case hex); '/' and well-formed non-ASCII text are written
// unchanged. The text written is always UTF-8: each byte of a string that is
// not part of a well-formed UTF-8 character is written as U+FFFD (its three
// bytes, not an escape), one for each such byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta::json {

class Value;
class Timestamp;

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void null() { prefix(), out_ += "null"; }
  void boolean(bool b) { prefix(), out_ += b ? "true" : "false"; }
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);  // non-finite numbers have no JSON form: written as null
  void string(std::string_view s);
  void timestamp(const Timestamp& t);
  void value(const Value& v);

  void begin_object() { open('{'); }
  void key(std::string_view k);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  const std::string& text() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

 private:
  void prefix();
  void open(char bracket);
  void close(char bracket);
  void newline();

  std::string out_;
  std::vector<bool> empty_;  // per open level: nothing written in it yet
  bool pretty_;
  bool after_key_ = false;
};

// Appends s as a JSON string literal.
void append_quoted(std::string& out, std::string_view s);

}  // namespace morvanta::json
