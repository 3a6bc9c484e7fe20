// Feeds arbitrary bytes to the relay session's reading of a frame, step by
// step as the session takes it: the Phoenix message, a join reply with its
// refusal or its response written back, a "delivery" read as a Push with
// its targets chosen and its body decoded, and a "closed" refusal. Nothing
// may crash; what reads must write and read back the same; every text made
// safe for the terminal must hold no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "listen/target.hpp"
#include "platform/base64.hpp"
#include "platform/error.hpp"
#include "platform/style.hpp"
#include "records/phoenix.hpp"
#include "records/relay.hpp"

namespace {

using morvanta::Error;
namespace records = morvanta::records;

template <typename F>
void expect_error_or_success(F&& f) {
  try {
    f();
  } catch (const Error&) {
  }
}

void check_safe(std::string_view text) {
  std::string safe = morvanta::terminal_safe(text);
  for (unsigned char c : safe) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) std::abort();
  }
}

void check_refusal(const morvanta::json::Value& value) {
  expect_error_or_success([&] {
    records::Refused refused = records::read_refused(value);
    Error error = records::refused_error(refused);
    if (!error.is(morvanta::ErrorKind::refused) || error.underlying().detail != refused.reason) {
      std::abort();
    }
    check_safe(error.what());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto message = records::PhoenixMessage::decode(input);
  if (!message) return 0;
  auto again = records::PhoenixMessage::decode(message->encode());
  if (!again || !(*again == *message)) std::abort();

  if (auto reply = message->reply()) {
    if (!reply->ok) {
      check_refusal(reply->response);
      check_safe(morvanta::json::write(reply->response));
    }
  }
  if (message->event == "closed") check_refusal(message->payload);
  if (message->event == "delivery") {
    expect_error_or_success([&] {
      records::Push push = records::read_push(message->payload);
      static const std::vector<morvanta::listen::Target> targets = {
          {morvanta::Url::parse("http://localhost:3000"), {}, {}},
          {morvanta::Url::parse("http://localhost:3001/api"), {"src_1"}, {"a.b"}},
      };
      auto urls = morvanta::listen::matching_target_urls(targets, push);
      if (urls.empty()) std::abort();  // the first target takes everything
      if (push.event_type) check_safe(*push.event_type);
      expect_error_or_success([&] {
        std::string body = morvanta::base64_decode(push.request.body);
        if (morvanta::base64_encode(body) != push.request.body) std::abort();
      });
      auto answer = records::ResponsePayload::failed(push.request.id, "no target");
      std::string text = morvanta::encode_json(answer);
      if (morvanta::decode_json<records::ResponsePayload>(text) != answer) std::abort();
    });
  }
  return 0;
}
