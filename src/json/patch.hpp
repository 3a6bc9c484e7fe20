// json::Patch<T>: a field of a change request that may be left out, cleared
// or set (see record.hpp for its rules in a description).
#pragma once

#include <optional>
#include <utility>

#include "json/codec.hpp"

namespace morvanta::json {

// A field of a change request with three states: left out (unchanged),
// written as null (cleared), or written with a value (set).
template <class T>
class Patch {
 public:
  Patch() = default;  // unchanged
  static Patch unchanged() { return Patch(); }
  static Patch cleared() {
    Patch p;
    p.state_ = State::cleared;
    return p;
  }
  static Patch set(T value) {
    Patch p;
    p.state_ = State::set;
    p.value_ = std::move(value);
    return p;
  }
  bool is_unchanged() const noexcept { return state_ == State::unchanged; }
  bool is_cleared() const noexcept { return state_ == State::cleared; }
  bool is_set() const noexcept { return state_ == State::set; }
  const T& value() const noexcept { return value_; }  // when set

  friend bool operator==(const Patch&, const Patch&) = default;

 private:
  enum class State : std::uint8_t { unchanged, cleared, set };
  State state_ = State::unchanged;
  T value_{};
};

template <class U>
struct Codec<Patch<U>> {
  static void read(Reader& r, Patch<U>& out) {
    if (r.peek() == 'n') {
      r.read_literal("null");
      out = Patch<U>::cleared();
    } else {
      U value{};
      Codec<U>::read(r, value);
      out = Patch<U>::set(std::move(value));
    }
  }
  static void read(const Held& h, Patch<U>& out, const HeldContext& c) {
    if (h.kind == Held::Kind::null) {
      out = Patch<U>::cleared();
    } else {
      U value{};
      Codec<U>::read(h, value, c);
      out = Patch<U>::set(std::move(value));
    }
  }
  static void write(Writer& w, const Patch<U>& v) {
    if (v.is_set()) {
      Codec<U>::write(w, v.value());
    } else {
      w.null();
    }
  }
};

}  // namespace morvanta::json
