// Reading and writing JSON text: the entry points.
//
//   auto page = decode_json<EventPage>(body);          // throws Error::json
//   std::string body = encode_json(new_source);         // compact
//   std::string text = encode_json_pretty(sources);     // two-space indent, no final newline
//   json::Value v = json::parse(text);                  // generic value
//   auto push = json::from_value<Push>(frame_payload);  // typed, from a parsed value
//
// T is a described record (record.hpp), a std::vector of them, json::Value,
// std::string, or any other type with a json::Codec.
//
// A reading failure is Error::json("{message} at line {l} column {c}"); from
// a parsed value the message carries no position. Writing cannot fail.
#pragma once

#include <string>
#include <string_view>

#include "json/held.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace morvanta {
namespace json {
template <class T>
concept Codable = requires { sizeof(Codec<T>); };
}  // namespace json

// Reads a whole text as T: exactly one value with only white space around it.
template <class T>
T decode_json(std::string_view text) {
  static_assert(json::Codable<T>,
                "no JSON form for T: describe it with describe(json::of<T>) beside it "
                "(json/record.hpp), or specialise json::Codec<T>");
  json::Reader reader(text);
  T out{};
  json::Codec<T>::read(reader, out);
  reader.finish();
  return out;
}

template <class T>
std::string encode_json(const T& value) {
  static_assert(json::Codable<T>, "no JSON form for T: see json/record.hpp");
  json::Writer writer(false);
  json::Codec<T>::write(writer, value);
  return writer.take();
}

template <class T>
std::string encode_json_pretty(const T& value) {
  static_assert(json::Codable<T>, "no JSON form for T: see json/record.hpp");
  json::Writer writer(true);
  json::Codec<T>::write(writer, value);
  return writer.take();
}

namespace json {

// The generic value of a whole text.
Value parse(std::string_view text);
// Compact and pretty text of a generic value.
std::string write(const Value& value);
std::string write_pretty(const Value& value);

// Reads T from an already parsed value, as a relay frame's payload is read.
template <class T>
T from_value(const Value& value) {
  Held held = to_held(value);
  T out{};
  Codec<T>::read(held, out, HeldContext());
  return out;
}

// The generic value of what T writes.
template <class T>
Value to_value(const T& value) {
  return parse(encode_json(value));
}

}  // namespace json
}  // namespace morvanta
