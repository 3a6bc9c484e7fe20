// One message of the Phoenix channels protocol, JSON form 2.0.0: the array
// [join_ref, ref, topic, event, payload] in one WebSocket text frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace morvanta::records {

struct PhoenixMessage {
  std::optional<std::string> join_ref{};
  std::optional<std::string> ref{};
  std::string topic{};
  std::string event{};
  json::Value payload{};

  // A message of ours; its `ref` is the decimal text of the counter value.
  static PhoenixMessage make(std::optional<std::string> join_ref, std::uint64_t ref,
                             std::string topic, std::string event, json::Value payload);

  // The wire form: compact, references as strings, object members in key order.
  std::string encode() const;

  // The message a received frame holds, or none when the text is not one: not
  // JSON, not an array of five, or a topic or event that is not a string. A
  // reference of another kind than a string is taken as absent.
  static std::optional<PhoenixMessage> decode(std::string_view text);

  struct Reply {
    bool ok = false;       // the payload's "status" is exactly "ok"
    json::Value response;  // the payload's "response", null when it has none
  };
  // For a "phx_reply" message its status and response; none for other events.
  std::optional<Reply> reply() const;

  friend bool operator==(const PhoenixMessage&, const PhoenixMessage&) = default;
};

}  // namespace morvanta::records
