// Speed of URL parsing and of the server URL checks built on it.
#include <benchmark/benchmark.h>

#include "client/server_config.hpp"
#include "client/forward_option.hpp"
#include "http/url.hpp"

namespace {

void parse(benchmark::State& state, const char* input) {
  // DoNotOptimize keeps the otherwise unused result, so the parse can't be dropped as dead code.
  for (auto _ : state) benchmark::DoNotOptimize(morvanta::Url::parse(input));
}
BENCHMARK_CAPTURE(parse, server, "https://api.example.com");
BENCHMARK_CAPTURE(parse, full, "HTTP://User:Pw@EXAMPLE.com:8080/a/../b c?q=1 2#top");
BENCHMARK_CAPTURE(parse, ipv4_number, "http://0x7f.1:3000/");
BENCHMARK_CAPTURE(parse, ipv6, "http://[2001:db8:0:0:1:0:0:1]:4000/");
// The c is spelled \x63 because a hex escape takes every hex digit after it, so a plain c would
// join \xBC.
BENCHMARK_CAPTURE(parse, idna, "https://b\xC3\xBC\x63her.example/");

void relay_url(benchmark::State& state) {
  // Built before the loop, so its cost stays out of the timing.
  const auto config = morvanta::server_config("https://api.example.com");
  for (auto _ : state) benchmark::DoNotOptimize(morvanta::relay_socket_url(config));
}
BENCHMARK(relay_url);

void forward_value(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(morvanta::parse_forward_spec("localhost:3000/hooks,source=stripe,type=charge.succeeded"));
  }
}
BENCHMARK(forward_value);

}  // namespace

BENCHMARK_MAIN();
