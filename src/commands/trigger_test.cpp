/*
 * Checks the matching and text helpers of `trigger`, none of which needs a client. Samples and
 * sources are built in memory, and results are compared whole, so order and spacing count. The
 * request body is checked as encoded JSON, which also fixes its key order.
 */
#include "commands/trigger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace morvanta {
namespace {

using Lines = std::vector<std::string>;

// The two `stripe` samples stand on either side of `github`, so the tests show that filtering
// keeps the list's order.
std::vector<records::FixtureSummary> samples() {
  return {{"stripe", "charge.succeeded", "A"},
          {"github", "push", "B"},
          {"stripe", "invoice.paid", "C"}};
}

TEST(SampleLines, OfferTheProvidersSamplesOrElseAll) {
  EXPECT_EQ(sample_lines(samples(), "stripe"),
            (Lines{"stripe charge.succeeded", "stripe invoice.paid"}));
  EXPECT_EQ(sample_lines(samples(), "github"), (Lines{"github push"}));
  const Lines all{"stripe charge.succeeded", "github push", "stripe invoice.paid"};
  // A capital letter is enough to make the provider unknown, which gives the same full offer as
  // `shopify`, a provider with no samples.
  EXPECT_EQ(sample_lines(samples(), "Stripe"), all);
  EXPECT_EQ(sample_lines(samples(), "shopify"), all);
  EXPECT_EQ(sample_lines({}, "stripe"), Lines{});
}

std::vector<records::Source> sources(std::vector<std::string> names) {
  std::vector<records::Source> list;
  for (std::string& name : names) {
    records::Source s;
    // The size is read before the push, so ids count from `src_0` in list order.
    s.id = "src_" + std::to_string(list.size());
    s.name = std::move(name);
    list.push_back(std::move(s));
  }
  return list;
}

TEST(SourceNames, InListOrder) {
  EXPECT_EQ(source_names(sources({"b", "a", "b"})), (Lines{"b", "a", "b"}));
}

struct MatchCase {
  std::vector<std::string> names;
  const char* pattern;
  std::optional<std::string> expected;  // the chosen source's name
};

class MatchTriggerSources : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTriggerSources, FirstNameThatContainsThePattern) {
  const auto found = match_trigger_sources(sources(GetParam().names), GetParam().pattern);
  // Comparing optionals lets one assertion cover both a match and no match.
  EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, GetParam().expected);
}

// With both `stripe-a` and `stripe-b` matching, the first wins; refusing an ambiguous match is
// left to `pick_source`. The empty pattern takes the first name. The `Ä` row shows that
// lower-casing reaches beyond ASCII. Patterns are written in lower case because the function does
// not convert them.
INSTANTIATE_TEST_SUITE_P(Names, MatchTriggerSources, ::testing::Values(
    MatchCase{{"Stripe live", "GitHub"}, "stripe", "Stripe live"},
    MatchCase{{"GitHub", "my STRIPE"}, "stripe", "my STRIPE"},
    MatchCase{{"stripe-a", "stripe-b"}, "stripe", "stripe-a"},
    MatchCase{{"orders"}, "stripe", std::nullopt},
    MatchCase{{"orders", "shop"}, "", "orders"},
    MatchCase{{"ZAHLUNG Ä"}, "zahlung ä", "ZAHLUNG Ä"},
    MatchCase{{}, "stripe", std::nullopt}));

TEST(NoSourcesMessage, NamesTheScope) {
  EXPECT_EQ(no_sources_message("Shop (dev)"),
            "Shop (dev) has no sources yet. Create one with `morvanta sources create <name>`.");
}

TEST(NewTestEvent, AllFourKeysInOrder) {
  records::Fixture sample;
  sample.headers = {{"Content-Type", "application/json"}, {"X-A", "1"}};
  // `method` is written as null although nothing sets it, and headers are pairs in an array, which
  // keeps their order.
  EXPECT_EQ(encode_json(new_test_event(sample, "{\"a\":1}", true)),
            R"({"body":"{\"a\":1}","method":null,"headers":[["Content-Type","application/json"],)"
            R"(["X-A","1"]],"sign":true})");
  // An empty body and an empty header list are still written, not left out.
  EXPECT_EQ(encode_json(new_test_event(records::Fixture{}, "", false)),
            R"({"body":"","method":null,"headers":[],"sign":false})");
}

TEST(SentLine, NotesAQuarantinedEvent) {
  records::TestEvent answer;
  answer.event_id = "evt_9";
  // `quarantined` is untouched here, so this also relies on it being false by default.
  EXPECT_EQ(sent_line("stripe", "charge.succeeded", "Stripe live", answer),
            "Sent stripe charge.succeeded to Stripe live: evt_9\n");
  answer.quarantined = true;
  EXPECT_EQ(sent_line("stripe", "x", "s", answer),
            "Sent stripe x to s: evt_9  (failed verification: quarantined, not delivered)\n");
}

}  // namespace
}  // namespace morvanta
