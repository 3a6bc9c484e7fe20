// Helpers shared by the record tests.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "platform/error.hpp"

namespace morvanta::test {

// The reader's message for a text that must fail, or "read" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  try {
    (void)decode_json<T>(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "read";
}

// The same for a record read from an already parsed value.
template <class T>
std::string value_error(std::string_view text) {
  try {
    (void)json::from_value<T>(json::parse(text));
  } catch (const Error& e) {
    return e.what();
  }
  return "read";
}

// One row of a table of texts and the message each gives ("read" for none).
struct Case {
  std::string_view text;
  std::string_view message;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

}  // namespace morvanta::test
