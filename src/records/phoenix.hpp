// One message of the Phoenix channels protocol, JSON form 2.0.0: the array
// [join_ref, ref, topic, event, payload] in one WebSocket text frame.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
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

  // The wire form of a message of ours whose payload is `payload` as its
  // JSON codec writes it, without a generic value built in between: the same
  // text as make(...) with json::to_value(payload), then encode(), for a
  // record whose keys are described in byte order and that holds no objects
  // of its own (a response's payload).
  template <class T>
  static std::string encode_typed(std::optional<std::string_view> join_ref, std::uint64_t ref,
                                  std::string_view topic, std::string_view event, const T& payload) {
    json::Writer w;
    w.begin_array();
    join_ref ? w.string(*join_ref) : w.null();
    char digits[24];
    w.string(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, ref).ptr));
    w.string(topic);
    w.string(event);
    json::Codec<T>::write(w, payload);
    w.end_array();
    return w.take();
  }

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
