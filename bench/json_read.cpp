// Speed of reading a 1 MiB page of event summaries: into typed records with
// our reader, and, for scale, the same text parsed into a document by
// nlohmann::json and by simdjson.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "json/json.hpp"
#include "records/events.hpp"

namespace bench {

using namespace morvanta;

using records::EventPage;

// A page of about 1 MiB, with the variety a real one has: optional keys null
// or present, fractions of a second, offsets, escapes and non-ASCII text.
const std::string& page_text() {
  // Built once, on the first call, which the benchmarks make before their timed loops. The fixed
  // seed gives the same page in every process, so results can be compared.
  static const std::string text = [] {
    const char* types[] = {"payment_intent.succeeded", "customer.subscription.updated",
                           "push", "pull_request", "invoice.paid", "app_mention"};
    const char* statuses[] = {"received", "pending", "delivered", "failed"};
    const char* checks[] = {"verified", "not_configured", "failed"};
    std::string out = "{\"data\":[";
    std::uint64_t seed = 42;
    auto next = [&seed] {
      // The product wraps at 64 bits. Only the top 31 bits are returned, as the low bits of such a
      // generator repeat after short periods.
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return seed >> 33;
    };
    for (int i = 0; out.size() < (1u << 20) - 600; ++i) {
      if (i) out += ',';
      // One draw decides most fields, so related ones agree. With r = 11 the day is 21, the status
      // is "failed" with a timeout error (11 % 4 = 3), and the check is "failed" with a reason (11
      // % 3 = 2).
      std::uint64_t r = next();
      // Needs 21 bytes: the prefix, 16 hex digits and the terminating zero.
      char id[32];
      std::snprintf(id, sizeof id, "evt_%016llx", static_cast<unsigned long long>(next()));
      out += "{\"id\":\"";
      out += id;
      out += "\",\"source_id\":\"src_2bQ8r1Tz7Kp\",\"received_at\":\"2024-03-";
      // Gives 10 to 27, so the day has two digits and exists in March.
      out += std::to_string(10 + r % 18);
      out += r % 3 == 0 ? "T10:15:42.123Z\"" : r % 3 == 1 ? "T10:15:42.123456+02:00\"" : "T10:15:42Z\"";
      out += ",\"status\":\"";
      out += statuses[r % 4];
      out += "\",\"event_type\":";
      out += r % 5 == 0 ? std::string("null") : "\"" + std::string(types[r % 6]) + "\"";
      out += ",\"verification\":\"";
      out += checks[r % 3];
      out += "\",\"verification_reason\":";
      // The JSON text itself holds backslash-quote pairs around a three-byte UTF-8 character, so a
      // reader has to unescape this string.
      out += r % 3 == 2 ? "\"signature mismatch: expected v1=\\\"\xe2\x80\xa6\\\"\"" : "null";
      out += ",\"quarantined\":";
      out += r % 7 == 0 ? "true" : "false";
      out += ",\"method\":\"POST\",\"target\":\"/webhooks/";
      out += types[(r >> 3) % 6];
      out += "?attempt=";
      out += std::to_string(r % 9);
      out += "\",\"content_type\":\"application/json; charset=utf-8\",\"size\":";
      out += std::to_string(r % 65536);
      out += ",\"delivery_count\":";
      out += std::to_string(r % 4);
      out += ",\"delivered_count\":";
      out += std::to_string(r % 3);
      out += ",\"failed_attempt_count\":";
      out += std::to_string(r % 5);
      out += r % 4 == 3 ? ",\"last_error_kind\":\"timeout\",\"last_error_status\":504}"
                        : ",\"last_error_kind\":null,\"last_error_status\":null}";
    }
    out += "],\"next_cursor\":\"eyJvZmZzZXQiOjUwMH0\"}";
    return out;
  }();
  return text;
}

void records(benchmark::State& state) {
  const std::string& text = page_text();
  std::size_t count = 0;
  for (auto _ : state) {
    EventPage page = decode_json<EventPage>(text);
    count = page.data.size();
    // Keeps the compiler from dropping the decode as unused. The page is destroyed inside the
    // loop, so freeing it is timed too.
    benchmark::DoNotOptimize(page);
  }
  // The four benchmarks count bytes in the same way, so their throughputs can be compared
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(records)->Unit(benchmark::kMicrosecond);

void generic_value(benchmark::State& state) {
  const std::string& text = page_text();
  // This parse is the project's own, from its json namespace. The result is a temporary, so each
  // turn pays for building and freeing it.
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(generic_value)->Unit(benchmark::kMicrosecond);

void nlohmann_dom(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(nlohmann_dom)->Unit(benchmark::kMicrosecond);

void simdjson_dom(benchmark::State& state) {
  // simdjson may read a little past the end of its input, so it needs a padded copy, made here
  // outside the timing.
  const simdjson::padded_string text(page_text());
  // Shared by all turns, so its buffers are reused, while the nlohmann case builds a new document
  // each time. A parsed element points into the parser and is valid only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc)) state.SkipWithError("simdjson refused the page");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(simdjson_dom)->Unit(benchmark::kMicrosecond);

}  // namespace bench

BENCHMARK_MAIN();
