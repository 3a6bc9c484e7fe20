#include "records/relay.hpp"

#include "json/json.hpp"

namespace morvanta::records {

Push read_push(const json::Value& payload) { return json::from_value<Push>(payload); }

Refused read_refused(const json::Value& value) { return json::from_value<Refused>(value); }

Error refused_error(const Refused& refused) {
  return Error::refused(refused.reason, refused.message);
}

}  // namespace morvanta::records
