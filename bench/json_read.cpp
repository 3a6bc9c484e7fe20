// Speed of reading a 1 MiB page of event summaries: into typed records with
// our reader, and, for scale, the same text parsed into a document by
// nlohmann::json and by simdjson.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace bench {

using namespace morvanta;

enum class Status { received, pending, delivered, failed };
constexpr auto describe(json::of<Status>) {
  return json::enumeration<Status>("received", "pending", "delivered", "failed");
}
enum class Check { verified, not_configured, failed };
constexpr auto describe(json::of<Check>) {
  return json::enumeration<Check>("verified", "not_configured", "failed");
}

// The short form of a stored event, as a page of the event list holds it.
struct Summary {
  std::string id;
  std::string source_id;
  json::Timestamp received_at;
  Status status = Status::received;
  std::optional<std::string> event_type;
  Check verification = Check::verified;
  std::optional<std::string> verification_reason;
  bool quarantined = false;
  std::string method;
  std::string target;
  std::optional<std::string> content_type;
  std::int32_t size = 0;
  std::int64_t delivery_count = 0;
  std::int64_t delivered_count = 0;
  std::int64_t failed_attempt_count = 0;
  std::optional<std::string> last_error_kind;
  std::optional<std::int32_t> last_error_status;
};
constexpr auto describe(json::of<Summary>) {
  using R = Summary;
  using json::key;
  return json::record<R>("Summary",
      key("id", &R::id),
      key("source_id", &R::source_id),
      key("received_at", &R::received_at),
      key("status", &R::status),
      key("event_type", &R::event_type),
      key("verification", &R::verification),
      key("verification_reason", &R::verification_reason),
      key("quarantined", &R::quarantined),
      key("method", &R::method),
      key("target", &R::target),
      key("content_type", &R::content_type),
      key("size", &R::size),
      key("delivery_count", &R::delivery_count),
      key("delivered_count", &R::delivered_count),
      key("failed_attempt_count", &R::failed_attempt_count),
      key("last_error_kind", &R::last_error_kind),
      key("last_error_status", &R::last_error_status));
}

struct Page {
  std::vector<Summary> data;
  std::optional<std::string> next_cursor;
};
constexpr auto describe(json::of<Page>) {
  return json::record<Page>("Page", json::key("data", &Page::data),
                            json::key("next_cursor", &Page::next_cursor));
}

// A page of about 1 MiB, with the variety a real one has: optional keys null
// or present, fractions of a second, offsets, escapes and non-ASCII text.
const std::string& page_text() {
  static const std::string text = [] {
    const char* types[] = {"payment_intent.succeeded", "customer.subscription.updated",
                           "push", "pull_request", "invoice.paid", "app_mention"};
    const char* statuses[] = {"received", "pending", "delivered", "failed"};
    const char* checks[] = {"verified", "not_configured", "failed"};
    std::string out = "{\"data\":[";
    std::uint64_t seed = 42;
    auto next = [&seed] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return seed >> 33;
    };
    for (int i = 0; out.size() < (1u << 20) - 600; ++i) {
      if (i) out += ',';
      std::uint64_t r = next();
      char id[32];
      std::snprintf(id, sizeof id, "evt_%016llx", static_cast<unsigned long long>(next()));
      out += "{\"id\":\"";
      out += id;
      out += "\",\"source_id\":\"src_2bQ8r1Tz7Kp\",\"received_at\":\"2024-03-";
      out += std::to_string(10 + r % 18);
      out += r % 3 == 0 ? "T10:15:42.123Z\"" : r % 3 == 1 ? "T10:15:42.123456+02:00\"" : "T10:15:42Z\"";
      out += ",\"status\":\"";
      out += statuses[r % 4];
      out += "\",\"event_type\":";
      out += r % 5 == 0 ? std::string("null") : "\"" + std::string(types[r % 6]) + "\"";
      out += ",\"verification\":\"";
      out += checks[r % 3];
      out += "\",\"verification_reason\":";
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
    Page page = decode_json<Page>(text);
    count = page.data.size();
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(records)->Unit(benchmark::kMicrosecond);

void generic_value(benchmark::State& state) {
  const std::string& text = page_text();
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
  const simdjson::padded_string text(page_text());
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
