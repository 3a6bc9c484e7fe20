// Speed of writing JSON text: the report of an answer with a 1 MiB body (a
// long base64 string, as every forwarded answer goes back), 1 MiB of text
// that mixes ASCII with two- and three-byte characters and a few escapes, and
// the same amount of text that is almost all three-byte characters, as a
// Japanese body in an event's pretty printout.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "platform/base64.hpp"
#include "records/phoenix.hpp"
#include "records/relay.hpp"

namespace bench {

using namespace morvanta;

std::string repeated(std::string_view piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

void report(benchmark::State& state) {
  std::string raw;
  for (std::size_t i = 0; i < (1u << 20); ++i) raw += static_cast<char>(i * 7919 % 251);
  const auto payload = records::ResponsePayload::answered(
      "req_1", 200, {{"Content-Type", "application/octet-stream"}, {"X-Request-Id", "abc123"}},
      base64_encode(raw));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = records::PhoenixMessage::encode_typed("1", 7, "cli:abc", "response", payload);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(report)->Unit(benchmark::kMicrosecond);

void write_text(benchmark::State& state, std::string_view piece) {
  const std::string text = repeated(piece, 1u << 20);
  for (auto _ : state) {
    json::Writer w(true);
    w.string(text);
    benchmark::DoNotOptimize(w.take());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(write_text, mixed,
                  "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e \xe2\x80\x94 \"na\xc3\xafve\"\n"
                  "price: 5 \xe2\x82\xac, tab\there; ")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(write_text, japanese,
                  "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad"
                  "\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82")
    ->Unit(benchmark::kMicrosecond);

}  // namespace bench

BENCHMARK_MAIN();
