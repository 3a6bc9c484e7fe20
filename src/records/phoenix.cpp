#include "records/phoenix.hpp"

#include <utility>

#include "json/json.hpp"
#include "platform/error.hpp"

namespace morvanta::records {

PhoenixMessage PhoenixMessage::make(std::optional<std::string> join_ref, std::uint64_t ref,
                                    std::string topic, std::string event, json::Value payload) {
  return PhoenixMessage{std::move(join_ref), std::to_string(ref), std::move(topic),
                        std::move(event), std::move(payload)};
}

std::string PhoenixMessage::encode() const {
  json::Writer w;
  auto reference = [&](const std::optional<std::string>& r) { r ? w.string(*r) : w.null(); };
  w.begin_array();
  reference(join_ref);
  reference(ref);
  w.string(topic);
  w.string(event);
  w.value(payload);
  w.end_array();
  return w.take();
}

std::optional<PhoenixMessage> PhoenixMessage::decode(std::string_view text) {
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const Error&) {
    return std::nullopt;  // not JSON: not a message, and nothing to report
  }
  json::Array* items = value.if_array();
  if (!items || items->size() != 5) return std::nullopt;
  json::Value& topic = (*items)[2];
  json::Value& event = (*items)[3];
  if (!topic.is_string() || !event.is_string()) return std::nullopt;
  auto reference = [](json::Value& v) -> std::optional<std::string> {
    if (std::string* s = v.if_string()) return std::move(*s);
    return std::nullopt;
  };
  return PhoenixMessage{reference((*items)[0]), reference((*items)[1]),
                        std::move(*topic.if_string()), std::move(*event.if_string()),
                        std::move((*items)[4])};
}

std::optional<PhoenixMessage::Reply> PhoenixMessage::reply() const {
  if (event != "phx_reply") return std::nullopt;
  Reply r;
  const json::Value* status = payload.find("status");
  r.ok = status && status->is_string() && status->as_string() == "ok";
  if (const json::Value* response = payload.find("response")) r.response = *response;
  return r;
}

}  // namespace morvanta::records
