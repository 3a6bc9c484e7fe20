// Feeds arbitrary bytes to the readers of the service's records that hold the
// most machinery: the full event (a flattened summary), the created
// destination (held members, a dropped secret), the tagged de-duplication, and
// the relay's delivery and refusal payloads and Phoenix frames (read from a
// parsed value). Each must either read or throw the program's error, and what
// reads must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "platform/error.hpp"
#include "records/destinations.hpp"
#include "records/events.hpp"
#include "records/phoenix.hpp"
#include "records/relay.hpp"
#include "records/sources.hpp"

namespace {

using morvanta::Error;

template <typename F>
void expect_error_or_success(F&& f) {
  try {
    f();
  } catch (const Error&) {
  }
}

template <class T>
void check_round_trip(std::string_view input) {
  expect_error_or_success([&] {
    std::string once = morvanta::encode_json(morvanta::decode_json<T>(input));
    if (morvanta::encode_json(morvanta::decode_json<T>(once)) != once) std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace records = morvanta::records;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check_round_trip<records::Event>(input);
  check_round_trip<records::Deduplication>(input);
  expect_error_or_success([&] {
    auto answer = morvanta::decode_json<records::CreatedDestination>(input);
    (void)morvanta::encode_json(answer.destination.settings);
  });
  expect_error_or_success([&] {
    auto value = morvanta::json::parse(input);
    expect_error_or_success([&] { (void)records::read_push(value); });
    expect_error_or_success([&] { (void)records::read_refused(value); });
  });
  if (auto message = records::PhoenixMessage::decode(input)) {
    auto again = records::PhoenixMessage::decode(message->encode());
    if (!again || !(*again == *message)) std::abort();
    (void)message->reply();
  }
  return 0;
}
