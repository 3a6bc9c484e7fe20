/*
 * Builds the message texts for the failures of described types. The functions only join strings;
 * the codecs pass the result to a Reader or HeldContext, which raises the failure.
 */
#include "json/record_codec.hpp"

namespace morvanta::json::detail {

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string unknown_field(std::string_view name, const std::string_view* keys, std::size_t count) {
  std::string message = "unknown field `" + std::string(name) + "`, ";
  // With no keys there is nothing for expected_list() to name, so the sentence ends differently.
  if (count == 0) return message + "there are no fields";
  return message + "expected " + expected_list(keys, count);
}

std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count) {
  std::string message = "unknown variant `" + std::string(name) + "`, ";
  if (count == 0) return message + "there are no variants";
  return message + "expected " + expected_list(names, count);
}

// For n = 2 and "struct A with 4 elements" this gives "invalid length 2, expected struct A with 4
// elements".
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

}  // namespace morvanta::json::detail
