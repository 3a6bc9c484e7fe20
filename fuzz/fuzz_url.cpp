// Feeds arbitrary bytes to the URL parser and to the parsers of server URLs
// and forwarding targets built on it. Each must either succeed or throw the
// program's error, and a serialised URL must parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/server_config.hpp"
#include "client/forward_option.hpp"
#include "http/url.hpp"
#include "platform/error.hpp"

namespace {

using morvanta::Error;
using morvanta::Url;

void check_round_trip(const Url& url) {
  if (Url::parse(url.href()).href() != url.href()) std::abort();
}

template <typename F>
void expect_error_or_success(F&& f) {
  try {
    f();
  } catch (const Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  expect_error_or_success([&] {
    Url url = Url::parse(input);
    check_round_trip(url);
    if (url.set_scheme("ws")) check_round_trip(url);
    check_round_trip(url.join("relay/websocket?vsn=2.0.0"));
  });
  static const Url http_base = Url::parse("http://user@example.com:81/a/b?q#f");
  static const Url file_base = Url::parse("file:///C:/dir/file");
  static const Url opaque_base = Url::parse("mailto:someone@example.com");
  for (const Url* base : {&http_base, &file_base, &opaque_base}) {
    expect_error_or_success([&] { check_round_trip(Url::parse(input, *base)); });
  }
  expect_error_or_success([&] {
    auto config = morvanta::server_config(input);
    morvanta::relay_socket_url(config);
    morvanta::request_url(config, "/api/session");
  });
  expect_error_or_success([&] { check_round_trip(morvanta::parse_target_url(input)); });
  expect_error_or_success([&] { morvanta::parse_forward_spec(input); });
  return 0;
}
