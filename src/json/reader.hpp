// The pull reader under every typed read: a cursor over the bytes of one JSON
// text with the syntax rules, the nesting limit and the exact messages and
// positions of the program's JSON reading.
//
// Positions are computed only when a message is made: "{message} at line {l}
// column {c}", where c counts the bytes of that line up to and including the
// last byte the reader examined. fail() names the bytes consumed so far;
// fail_peek() also counts the byte under the cursor (one that was looked at
// but not taken).
//
// Hand-written codecs (see record.hpp) drive it directly: peek() the next
// significant byte, then read the value that starts there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/held.hpp"
#include "json/value.hpp"

namespace morvanta::json {

// A number as the text gave it.
struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

// The found value as "invalid type: {}, expected {}" messages name it:
// "null", "boolean `true`", "integer `5`", "floating point `200.0`",
// "string \"a\"", "sequence", "map".
std::string unexpected(const Number& n);
std::string unexpected_string(std::string_view s);
std::string unexpected(const Held& h);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(const std::string_view* names, std::size_t count);

// Shortest text that reads back to the same double: "200.0", "0.1", "1e300",
// "-0.0" (a decimal point or an exponent always stands in it).
void append_double(std::string& out, double d);

class Reader {
 public:
  static constexpr int max_depth = 127;
  static constexpr int end = -1;

  explicit Reader(std::string_view text) noexcept
      : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space; the next byte without taking it, or `end`.
  int peek() noexcept {
    while (pos_ != end_) {
      unsigned char c = static_cast<unsigned char>(*pos_);
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) return c;
      ++pos_;
    }
    return end;
  }
  // Takes the byte under the cursor.
  void bump() noexcept { ++pos_; }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }

  // Opens an array or object at the cursor ('[' or '{'), counting its level;
  // the 128th open level fails with "recursion limit exceeded".
  void enter() {
    if (++depth_ > max_depth) fail_peek("recursion limit exceeded");
    ++pos_;
  }
  void leave() noexcept { --depth_; }

  // Object members. next_member() moves past the separator before the next
  // key and answers whether one follows (the cursor then stands on its '"');
  // at '}' it answers false without taking it. `first` tracks the first member.
  bool next_member(bool& first);
  // Reads the key at the cursor (unescaped, valid UTF-8). The view lives until
  // the next read.
  std::string_view read_key();
  void read_colon();
  // Takes the '}' that next_member() stopped at, and leaves the level.
  void close_object() noexcept {
    ++pos_;
    leave();
  }

  // Array elements: true when an element follows (the cursor on its first
  // byte); at ']' false without taking it.
  bool next_element(bool& first);
  // Takes the ']' after the last element that next_element() saw.
  void close_array() noexcept {
    ++pos_;
    leave();
  }
  // After a fixed number of elements: takes ']' or fails with "trailing
  // comma" / "trailing characters" / "EOF while parsing a list".
  void end_fixed_array();

  // Scalars, each starting at the cursor (after peek()).
  // A string: its unescaped text, valid UTF-8. The view lives until the next read.
  std::string_view read_string();
  void read_string(std::string& out) { out.assign(read_string()); }
  // A number; for '-' the sign is taken too.
  Number read_number();
  // "null", "true", "false": the first byte is at the cursor; checks the rest.
  void read_literal(std::string_view word);

  // A whole value of any kind into the generic value, held value, or nowhere
  // (skipping checks syntax only, at any depth).
  Value read_value();
  Held read_held();
  void skip_value();

  // After the top-level value: only white space may follow.
  void finish();

  // Failures. Each throws Error::json with the message and a position.
  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void fail_peek(std::string_view message) const;
  // "invalid type: {found}, expected {expected}", the found value read (and
  // so its own syntax checked) first; "expected value" when none starts here.
  [[noreturn]] void invalid_type(std::string_view expected);
  [[noreturn]] void fail_at(std::size_t offset, std::string_view message) const;

  // "{message} at line {l} column {c}" for the given byte count.
  std::string with_position(std::string_view message, std::size_t offset) const;

 private:
  std::string_view read_string_slow(const char* start);
  void read_escape(std::string& out, bool validate);
  void skip_string();
  void skip_number();
  Value read_value_at(int c);
  Held read_held_at(int c);

  const char* begin_;
  const char* pos_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;
};

}  // namespace morvanta::json
