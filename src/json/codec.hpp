// The JSON codecs of value types (bool, integers, double, std::string,
// Timestamp, Value, std::optional, std::vector, std::map, std::pair) and
// the rules every codec follows; how a record is described, and the codecs
// that follow from a description, are in record.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/held.hpp"
#include "json/reader.hpp"
#include "json/timestamp.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace morvanta::json {

// ---------------------------------------------------------------------------
// Reading from a held value: where its failures are reported.

class HeldContext {
 public:
  // From a generic value (a relay frame): messages without a position.
  HeldContext() noexcept = default;
  // Inside a text being read: messages at the reader's current position.
  explicit HeldContext(const Reader& reader) noexcept : reader_(&reader) {}

  // Beyond the position, this also selects the wording in detail::fail_leftover.
  bool from_value() const noexcept { return reader_ == nullptr; }
  // Neither this nor invalid_type returns. The codecs count on that: after a failed kind check
  // they would go on to use a field that does not belong to the value's kind.
  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void invalid_type(const Held& found, std::string_view expected) const;

 private:
  // Borrowed, so the reader has to outlive the context; null marks a generic value.
  const Reader* reader_ = nullptr;
};

// ---------------------------------------------------------------------------
// Codecs. Each has:
//   static void read(Reader&, T&);                            // from text
//   static void read(const Held&, T&, const HeldContext&);    // from a held value
//   static void write(Writer&, const T&);
// `T&` arrives default-constructed.

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out);
  static void read(const Held& h, bool& out, const HeldContext& c);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out);
  static void read(const Held& h, std::string& out, const HeldContext& c);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// Reads integers as well as fractions, so a field of this type takes both 3 and 3.5.
template <>
struct Codec<double> {
  static void read(Reader& r, double& out);
  static void read(const Held& h, double& out, const HeldContext& c);
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<Timestamp> {
  // Used when the value is not a string at all. A string that is not a valid time fails with the
  // parser's own message instead.
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  static void read(Reader& r, Timestamp& out);
  static void read(const Held& h, Timestamp& out, const HeldContext& c);
  static void write(Writer& w, const Timestamp& v) { w.timestamp(v); }
};

template <>
struct Codec<Value> {
  // Takes a value of whatever kind comes next, so there is no type check here.
  static void read(Reader& r, Value& out) { out = r.read_value(); }
  static void read(const Held& h, Value& out, const HeldContext& c);
  static void write(Writer& w, const Value& v) { w.value(v); }
};

namespace detail {

// Integers of each width, with their names in messages.
std::uint64_t read_unsigned(Reader& r, std::uint64_t max, std::string_view name);
// Both bounds are inclusive, and name appears only in failure messages.
std::int64_t read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view name);
std::uint64_t read_unsigned(const Held& h, std::uint64_t max, std::string_view name,
                            const HeldContext& c);
std::int64_t read_signed(const Held& h, std::int64_t min, std::int64_t max, std::string_view name,
                         const HeldContext& c);

// The name follows width and signedness, not the C++ type's spelling, so long and long long are
// both "i64" where each has 8 bytes.
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// bool is left out because it has a codec of its own. Plain char is left out as well, so a char
// field does not compile instead of being read as a number; signed char and unsigned char still
// count as integers.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

}  // namespace detail

// One codec for all integer widths: the work is done in 64 bits by the detail functions, and only
// the bounds and the name depend on I.
template <detail::Integer I>
struct Codec<I> {
  static constexpr std::string_view name = detail::integer_name<I>();
  static void read(Reader& r, I& out) {
    if constexpr (std::is_signed_v<I>) {
      // The narrowing cast cannot change the value, as the bounds passed are those of I. The same
      // holds for the unsigned branch: for u8 the maximum is 255, so 256 has already failed there.
      out = static_cast<I>(detail::read_signed(r, std::numeric_limits<I>::min(),
                                               std::numeric_limits<I>::max(), name));
    } else {
      out = static_cast<I>(detail::read_unsigned(r, std::numeric_limits<I>::max(), name));
    }
  }
  static void read(const Held& h, I& out, const HeldContext& c) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(detail::read_signed(h, std::numeric_limits<I>::min(),
                                               std::numeric_limits<I>::max(), name, c));
    } else {
      out = static_cast<I>(detail::read_unsigned(h, std::numeric_limits<I>::max(), name, c));
    }
  }
  static void write(Writer& w, I v) {
    // The value is widened to 64 bits, so 8-bit types are written as numbers and not as
    // characters.
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
};

// Maps null to an empty optional and back. If U can itself be written as null, as a nested
// optional can, such a value comes back as an empty outer optional.
template <class U>
struct Codec<std::optional<U>> {
  static void read(Reader& r, std::optional<U>& out) {
    // Among JSON values only null starts with n, so one character is enough to decide.
    if (r.peek() == 'n') {
      r.read_literal("null");
      out.reset();
    } else {
      // emplace makes a fresh U, which meets the rule that a codec's target arrives
      // default-constructed. If the read then throws, out is left holding that partly read value.
      Codec<U>::read(r, out.emplace());
    }
  }
  static void read(const Held& h, std::optional<U>& out, const HeldContext& c) {
    if (h.kind == Held::Kind::null) {
      out.reset();
    } else {
      Codec<U>::read(h, out.emplace(), c);
    }
  }
  static void write(Writer& w, const std::optional<U>& v) {
    if (v) {
      Codec<U>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// Elements are read in place, so emplace_back has to give a real U&; std::vector<bool>, whose
// elements are proxies, does not fit.
template <class U, class A>
struct Codec<std::vector<U, A>> {
  // Elements are appended and nothing is cleared first, so out has to arrive empty.
  static void read(Reader& r, std::vector<U, A>& out) {
    if (r.peek() != '[') r.invalid_type("a sequence");
    r.enter();
    bool first = true;
    while (r.next_element(first)) Codec<U>::read(r, out.emplace_back());
    r.close_array();
  }
  static void read(const Held& h, std::vector<U, A>& out, const HeldContext& c) {
    if (h.kind != Held::Kind::array) c.invalid_type(h, "a sequence");
    // The number of elements is already known for a held array, so the storage is allocated once.
    out.reserve(h.items.size());
    for (const Held& item : h.items) Codec<U>::read(item, out.emplace_back(), c);
  }
  static void write(Writer& w, const std::vector<U, A>& v) {
    w.begin_array();
    for (const U& item : v) Codec<U>::write(w, item);
    w.end_array();
  }
};

// Only maps with std::string keys match this codec, as the names in a JSON object are strings.
template <class U, class C, class A>
struct Codec<std::map<std::string, U, C, A>> {
  using Map = std::map<std::string, U, C, A>;
  static void read(Reader& r, Map& out) {
    if (r.peek() != '{') r.invalid_type("a map");
    r.enter();
    bool first = true;
    while (r.next_member(first)) {
      // The key gets a string of its own because the member's value is read before the pair is
      // stored.
      std::string key(r.read_key());
      r.read_colon();
      U value{};
      Codec<U>::read(r, value);
      // A repeated key keeps its last value: {"a":1,"a":2} ends with 2 under a. The value is built
      // anew for each member, so nothing of the earlier one is merged in.
      out.insert_or_assign(std::move(key), std::move(value));
    }
    r.close_object();
  }
  static void read(const Held& h, Map& out, const HeldContext& c) {
    if (h.kind != Held::Kind::object) c.invalid_type(h, "a map");
    for (const HeldMember& m : h.members) {
      U value{};
      Codec<U>::read(m.value, value, c);
      // The same rule for repeated keys as in text, with the key copied because the held value is
      // const.
      out.insert_or_assign(m.key, std::move(value));
    }
  }
  // Members come out in the map's own order, not in the order they were read.
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      Codec<U>::write(w, value);
    }
    w.end_object();
  }
};

// A pair is an array of exactly two elements, the first read as A and the second as B.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view expected = "a tuple of size 2";
  static void read(Reader& r, std::pair<A, B>& out) {
    if (r.peek() != '[') r.invalid_type(expected);
    r.enter();
    bool first = true;
    // The number passed is how many elements were there: [] fails with length 0 here, and [1] with
    // length 1 at the next call.
    if (!r.next_element(first)) too_short(r, 0);
    Codec<A>::read(r, out.first);
    if (!r.next_element(first)) too_short(r, 1);
    Codec<B>::read(r, out.second);
    r.end_fixed_array();
  }
  // Defined further down, since it calls detail::fail_leftover, which has to be declared first.
  static void read(const Held& h, std::pair<A, B>& out, const HeldContext& c);
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }

 private:
  [[noreturn]] static void too_short(Reader& r, int n) {
    // The array is closed before failing, so the position reported is the one after that step.
    r.close_array();
    r.fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
  }
};

namespace detail {
// "invalid length {n}, expected ..." for elements left over in a held array.
[[noreturn]] void fail_leftover(const HeldContext& c, std::size_t length, std::size_t taken);
}  // namespace detail

template <class A, class B>
void Codec<std::pair<A, B>>::read(const Held& h, std::pair<A, B>& out, const HeldContext& c) {
  if (h.kind != Held::Kind::array) c.invalid_type(h, expected);
  // A held array's length is known at once, so a short one fails before its elements are looked
  // at. In text the first element is read before the second is found missing, so a bad first
  // element is reported instead.
  if (h.items.size() < 2) {
    c.fail("invalid length " + std::to_string(h.items.size()) + ", expected " +
           std::string(expected));
  }
  Codec<A>::read(h.items[0], out.first, c);
  Codec<B>::read(h.items[1], out.second, c);
  // Extra elements are reported last, so a wrong type in either of the first two takes precedence.
  // With 3 items the call passes length 3 and taken 2.
  if (h.items.size() > 2) detail::fail_leftover(c, h.items.size(), 2);
}

}  // namespace morvanta::json
