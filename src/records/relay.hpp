// What the relay session receives besides protocol replies: a delivered event
// with its HTTP request, and the refusal of a session. Both are read from a
// frame payload that is already parsed, where a repeated key has kept its last
// value; their failures carry no position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"

namespace morvanta::records {

// A delivered HTTP request. The live view also builds one to send an event
// again to a local target.
struct Relayed {
  std::string id{};  // given back as the id of the answer
  std::string method{};
  std::string path{};
  std::string query{};  // without the leading "?"; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers{};  // in order, repeats kept
  std::string body{};  // base64, standard alphabet
};

// The payload of a "delivery" message: the request's keys stand at the top
// level beside the event's.
struct Push {
  Relayed request{};
  std::optional<std::string> event_id{};
  std::optional<std::string> source_id{};
  std::optional<std::string> event_type{};
  std::uint32_t attempt = 1;
};

// The service's refusal of a session: the response of a join reply that is
// not ok, or the payload of a "closed" message.
struct Refused {
  std::string reason{};  // "not_found" and "unauthorized" mean something to us
  std::string message{};
};

// The answer to a delivery that the service receives in a "response"
// message: the target's answer (body, headers, status) or the failure text
// (error), the members of the other form none. None is left out when
// written, so the keys come in byte order: body, headers, id, status; or
// error, id.
struct ResponsePayload {
  std::optional<std::string> body{};  // base64, standard alphabet
  std::optional<std::string> error{};
  std::optional<std::vector<std::pair<std::string, std::string>>> headers{};
  std::string id{};  // the delivered request's id
  std::optional<std::uint16_t> status{};

  static ResponsePayload answered(std::string id, std::uint16_t status,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  std::string body) {
    return ResponsePayload{std::move(body), std::nullopt, std::move(headers), std::move(id), status};
  }
  static ResponsePayload failed(std::string id, std::string error) {
    return ResponsePayload{std::nullopt, std::move(error), std::nullopt, std::move(id), std::nullopt};
  }

  friend bool operator==(const ResponsePayload&, const ResponsePayload&) = default;
};

constexpr auto describe(json::of<ResponsePayload>) {
  using R = ResponsePayload;
  using json::key;
  return json::record<R>("ResponsePayload",
      key("body", &R::body, json::omit_none),
      key("error", &R::error, json::omit_none),
      key("headers", &R::headers, json::omit_none),
      key("id", &R::id),
      key("status", &R::status, json::omit_none));
}

constexpr auto describe(json::of<Relayed>) {
  using R = Relayed;
  using json::key;
  return json::record<R>("Relayed",
      key("id", &R::id),
      key("method", &R::method),
      key("path", &R::path),
      key("query", &R::query, json::defaulted),
      key("headers", &R::headers, json::defaulted),
      key("body", &R::body, json::defaulted));
}

constexpr auto describe(json::of<Push>) {
  using R = Push;
  using json::key;
  return json::record<R>("Push",
      json::flatten(&R::request),
      key("event_id", &R::event_id),
      key("source_id", &R::source_id),
      key("event_type", &R::event_type),
      key("attempt", &R::attempt, json::defaulted));
}

constexpr auto describe(json::of<Refused>) {
  using R = Refused;
  return json::record<R>("Refused",
      json::key("reason", &R::reason),
      json::key("message", &R::message));
}

// Reads a delivery's payload; throws Error::json with the reader's message.
Push read_push(const json::Value& payload);

// Reads a refusal: {"reason", "message"} or [reason, message].
Refused read_refused(const json::Value& value);

// The refusal as the program's error: its text is the message alone, and the
// reason stays readable for the exit code and the reconnect loop.
Error refused_error(const Refused& refused);

}  // namespace morvanta::records
