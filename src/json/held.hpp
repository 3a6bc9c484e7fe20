// A parsed JSON value that loses nothing a typed reader checks: objects keep
// every member in the order of the text, repeated keys included (unlike the
// generic Value, which sorts them and keeps the last). Records that take keys
// of another record at their own level, and internally tagged enumerations,
// hold the members they cannot read at once this way until the object ends,
// and then read the typed value from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvanta::json {

class Value;
struct HeldMember;

struct Held {
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  std::string text;                  // string
  std::vector<Held> items;           // array
  std::vector<HeldMember> members;   // object, in the order of the text
};

struct HeldMember {
  std::string key;
  Held value;
};

// The held form of a generic value (members in key order, no repeats).
Held to_held(const Value& value);

}  // namespace morvanta::json
