/*
 * Turns JSON into C++ values from two sources, text behind a Reader and Held values parsed
 * earlier, with matching checks for both. A codec first looks at the kind of value it has, then
 * converts it. Integers of every width go through one range check, fits, using bounds handed in by
 * the templates in the header. Failures leave as exceptions through the Reader or the HeldContext,
 * so code after a failed check does not run.
 */
#include "json/codec.hpp"

#include "platform/error.hpp"

namespace morvanta::json {

void HeldContext::fail(std::string_view message) const {
  // With a reader this call does not return; the throw below serves contexts that have none.
  if (reader_) reader_->fail(message);
  throw Error::json(std::string(message));
}

void HeldContext::invalid_type(const Held& found, std::string_view expected) const {
  std::string message = "invalid type: " + unexpected(found) + ", expected ";
  message += expected;
  fail(message);
}

// ---------------------------------------------------------------------------
// Scalars.

void Codec<bool>::read(Reader& r, bool& out) {
  // One character decides which literal to expect, and read_literal then takes the whole word.
  int c = r.peek();
  if (c == 't') {
    r.read_literal("true");
    out = true;
  } else if (c == 'f') {
    r.read_literal("false");
    out = false;
  } else {
    r.invalid_type("a boolean");
  }
}

void Codec<bool>::read(const Held& h, bool& out, const HeldContext& c) {
  if (h.kind != Held::Kind::boolean) c.invalid_type(h, "a boolean");
  out = h.boolean;
}

void Codec<std::string>::read(Reader& r, std::string& out) {
  if (r.peek() != '"') r.invalid_type("a string");
  out.assign(r.read_string());
}

void Codec<std::string>::read(const Held& h, std::string& out, const HeldContext& c) {
  if (h.kind != Held::Kind::string) c.invalid_type(h, "a string");
  out = h.text;
}

void Codec<double>::read(Reader& r, double& out) {
  int c = r.peek();
  // Separates a value of another type, reported as such, from text that starts like a number,
  // whose errors are left to read_number.
  if (c != '-' && !(c >= '0' && c <= '9')) r.invalid_type("f64");
  Number n = r.read_number();
  switch (n.kind) {
    // Integers are accepted for a double. Beyond 2^53 they may be rounded: 9007199254740993
    // becomes 9007199254740992.
    case Number::Kind::u64: out = static_cast<double>(n.u64); break;
    case Number::Kind::i64: out = static_cast<double>(n.i64); break;
    case Number::Kind::f64: out = n.f64; break;
  }
}

void Codec<double>::read(const Held& h, double& out, const HeldContext& c) {
  switch (h.kind) {
    case Held::Kind::u64: out = static_cast<double>(h.u64); break;
    case Held::Kind::i64: out = static_cast<double>(h.i64); break;
    case Held::Kind::f64: out = h.f64; break;
    default: c.invalid_type(h, "f64");
  }
}

void Codec<Timestamp>::read(Reader& r, Timestamp& out) {
  if (r.peek() != '"') r.invalid_type(expected);
  std::string_view text = r.read_string();
  // try_parse gives null on success and otherwise the message to fail with.
  if (const char* message = Timestamp::try_parse(text, out)) r.fail(message);
}

void Codec<Timestamp>::read(const Held& h, Timestamp& out, const HeldContext& c) {
  if (h.kind != Held::Kind::string) c.invalid_type(h, expected);
  if (const char* message = Timestamp::try_parse(h.text, out)) c.fail(message);
}

namespace {

Value to_value(const Held& h) {
  switch (h.kind) {
    case Held::Kind::null: return Value();
    case Held::Kind::boolean: return Value(h.boolean);
    case Held::Kind::u64: return Value::from_u64(h.u64);
    case Held::Kind::i64: return Value::from_i64(h.i64);
    case Held::Kind::f64: return Value(h.f64);
    case Held::Kind::string: return Value(h.text);
    case Held::Kind::array: {
      Array items;
      items.reserve(h.items.size());
      for (const Held& item : h.items) items.push_back(to_value(item));
      return Value(std::move(items));
    }
    case Held::Kind::object: {
      Object members;
      // When a key occurs twice the later member replaces the earlier one.
      for (const HeldMember& m : h.members) members.insert_or_assign(m.key, to_value(m.value));
      return Value(std::move(members));
    }
  }
  // A kind that none of the cases takes gives the same default Value as null.
  return Value();
}

// A number held as f64 is the wrong type for an integer, while an integer out of range is only a
// wrong value. So 300 read as u8 gives "invalid value: ..., expected u8", and 1.5 gives "invalid
// type: ...".
std::string invalid_integer(const Number& n, std::string_view name) {
  std::string message =
      (n.kind == Number::Kind::f64 ? "invalid type: " : "invalid value: ") + unexpected(n) +
      ", expected ";
  message += name;
  return message;
}

// Call this only after is_number has said yes: any other kind would fall into the last branch and
// be taken as an f64.
Number number_of(const Held& h) {
  Number n;
  if (h.kind == Held::Kind::u64) {
    n.kind = Number::Kind::u64;
    n.u64 = h.u64;
  } else if (h.kind == Held::Kind::i64) {
    n.kind = Number::Kind::i64;
    n.i64 = h.i64;
  } else {
    n.kind = Number::Kind::f64;
    n.f64 = h.f64;
  }
  return n;
}

bool is_number(const Held& h) {
  return h.kind == Held::Kind::u64 || h.kind == Held::Kind::i64 || h.kind == Held::Kind::f64;
}

// The integer of a number within [min, max], or null with the failure text.
template <class Out>
bool fits(const Number& n, Out& out, std::uint64_t umax, std::int64_t min) {
  // The upper bound is tested for u64 numbers and the lower for i64 ones, so the two branches
  // together cover the range. For i8, with umax 127 and min -128, a u64 of 200 and an i64 of -129
  // are both refused.
  if (n.kind == Number::Kind::u64) {
    if (n.u64 > umax) return false;
    out = static_cast<Out>(n.u64);
    return true;
  }
  if (n.kind == Number::Kind::i64) {
    if (n.i64 < min) return false;
    out = static_cast<Out>(n.i64);
    return true;
  }
  // An f64 number is refused even when its value is whole.
  return false;
}

}  // namespace

void Codec<Value>::read(const Held& h, Value& out, const HeldContext&) { out = to_value(h); }

namespace detail {

std::uint64_t read_unsigned(Reader& r, std::uint64_t max, std::string_view name) {
  int c = r.peek();
  // A minus sign is let through for unsigned types too, so that -5 is reported as an invalid value
  // and not as an invalid type.
  if (c != '-' && !(c >= '0' && c <= '9')) r.invalid_type(name);
  Number n = r.read_number();
  std::uint64_t out = 0;
  // The minimum of 0 is what turns negative numbers away.
  if (!fits(n, out, max, 0)) r.fail(invalid_integer(n, name));
  return out;
}

std::int64_t read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view name) {
  int c = r.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) r.invalid_type(name);
  Number n = r.read_number();
  std::int64_t out = 0;
  // The cast keeps the value because the codecs pass the maximum of a signed type, which is
  // positive.
  if (!fits(n, out, static_cast<std::uint64_t>(max), min)) r.fail(invalid_integer(n, name));
  return out;
}

std::uint64_t read_unsigned(const Held& h, std::uint64_t max, std::string_view name,
                            const HeldContext& c) {
  // Has to come before number_of, which does not check the kind itself.
  if (!is_number(h)) c.invalid_type(h, name);
  Number n = number_of(h);
  std::uint64_t out = 0;
  if (!fits(n, out, max, 0)) c.fail(invalid_integer(n, name));
  return out;
}

std::int64_t read_signed(const Held& h, std::int64_t min, std::int64_t max, std::string_view name,
                         const HeldContext& c) {
  if (!is_number(h)) c.invalid_type(h, name);
  Number n = number_of(h);
  std::int64_t out = 0;
  if (!fits(n, out, static_cast<std::uint64_t>(max), min)) c.fail(invalid_integer(n, name));
  return out;
}

// The wording depends on the source. For 3 items where 2 were taken, a generic value gives
// "invalid length 3, expected fewer elements in array", and a text gives "invalid length 3,
// expected 2 elements in sequence".
void fail_leftover(const HeldContext& c, std::size_t length, std::size_t taken) {
  std::string message = "invalid length " + std::to_string(length) + ", expected ";
  if (c.from_value()) {
    message += "fewer elements in array";
  } else {
    message += std::to_string(taken);
    message += taken == 1 ? " element in sequence" : " elements in sequence";
  }
  c.fail(message);
}

}  // namespace detail
}  // namespace morvanta::json
