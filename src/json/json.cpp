/*
 * Parses and writes the generic Value by instantiating the templates of json.hpp for it.
 */
#include "json/json.hpp"

namespace morvanta::json {

Value parse(std::string_view text) { return decode_json<Value>(text); }

std::string write(const Value& value) { return encode_json(value); }

std::string write_pretty(const Value& value) { return encode_json_pretty(value); }

}  // namespace morvanta::json
