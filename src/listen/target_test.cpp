/*
 * Tests how names select sources, how specs become targets, and how targets then decide on
 * sources, types and delivered events. Most checks reduce sources to their IDs, so that order and
 * repeats show directly. The recurring theme is the empty list, which takes everything in a target
 * but means "nothing wanted" when wanted_event_types returns it.
 */
#include "listen/target.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "testutil/builders.hpp"

namespace morvanta::listen {
namespace {

using test::source;

using ::testing::StrEq;
using ::testing::ThrowsMessage;

using Names = std::vector<std::string>;

// The third source's ID, Shop2, begins with the first one's name, so selecting "shop" also shows
// that a partial match does not count.
std::vector<records::Source> scope_sources() {
  return {source("src_a", "Shop"), source("src_b", "Billing"), source("Shop2", "Ünicode")};
}

Names ids(const std::vector<records::Source>& sources) {
  Names out;
  for (const auto& s : sources) out.push_back(s.id);
  return out;
}

Target target(Names sources, Names types) {
  return Target{Url::parse("http://localhost:3000"), std::move(sources), std::move(types)};
}

struct SelectCase {
  Names names;
  Names expected;
};

class SelectSources : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectSources, GivesTheScopeOrderOnce) {
  EXPECT_EQ(ids(select_sources(scope_sources(), GetParam().names)), GetParam().expected);
}

// Three spellings of Billing still give src_b once, and "billing" before "shop" comes back in
// scope order. "ÜNICODE" finds "Ünicode" because the Ü is identical and only the ASCII letters
// differ in case.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectSources,
    ::testing::Values(SelectCase{{}, {"src_a", "src_b", "Shop2"}},
                      SelectCase{{"billing"}, {"src_b"}},
                      SelectCase{{"BILLING", "src_b", "Billing"}, {"src_b"}},
                      SelectCase{{"billing", "shop"}, {"src_a", "src_b"}},
                      SelectCase{{"ÜNICODE"}, {"Shop2"}}));

// "a1" equals the first source's ID and, ignoring case, the second one's name.
TEST(SelectSources, NameMatchingAnIdAndAnotherNameSelectsBoth) {
  std::vector<records::Source> sources{source("a1", "x"), source("b1", "A1")};
  EXPECT_EQ(ids(select_sources(sources, {"a1"})), (Names{"a1", "b1"}));
}

// Here ü and Ü differ, and case is ignored for ASCII letters only, so the lookup fails and the
// message lists the names in scope order.
TEST(SelectSources, NonAsciiCaseDoesNotMatch) {
  EXPECT_THAT(
      [&] { select_sources(scope_sources(), {"ünicode"}); },
      ThrowsMessage<Error>(StrEq("No source `ünicode` here; there are Shop, Billing, Ünicode.")));
}

TEST(BuildTargets, UnknownSourceNamesTheScopeSources) {
  std::vector<records::Source> sources{source("s1", "Shop"), source("s2", "Billing")};
  EXPECT_THAT(
      [&] {
        // The URL is bad too; getting the source error shows that sources are checked first.
        build_targets({ForwardSpec{"not a url", {"nope"}, {}}}, sources);
      },
      ThrowsMessage<Error>(StrEq("No source `nope` here; there are Shop, Billing.")));
}

TEST(BuildTargets, KeepsIdsTypesAndOrder) {
  auto targets = build_targets({ForwardSpec{"http://localhost:3000", {"billing", "shop"}, {"a", "a"}},
                                ForwardSpec{"https://localhost:4000/x", {}, {}}},
                               scope_sources());
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].url.href(), "http://localhost:3000/");
  // The spec says billing, shop, but the IDs follow the scope.
  EXPECT_EQ(targets[0].sources, (Names{"src_a", "src_b"}));
  EXPECT_EQ(targets[0].event_types, (Names{"a", "a"}));
  // The list stays empty rather than being filled with all three IDs.
  EXPECT_TRUE(targets[1].sources.empty());
  EXPECT_EQ(targets[1].url.href(), "https://localhost:4000/x");
  // The target keeps the repeated "a" as typed; the merge is what removes it.
  EXPECT_EQ(wanted_event_types({targets[0]}, "src_a"), Names{"a"});
}

TEST(BuildTargets, BadUrlFails) {
  // The spec names no sources, so the error can only come from the URL.
  EXPECT_THROW(build_targets({ForwardSpec{"ftp://x", {}, {}}}, scope_sources()), Error);
}

TEST(WantedEventTypes, MergesInFirstSeenOrder) {
  std::vector<Target> targets{target({"S"}, {"x", "y"}), target({}, {"y", "z"})};
  EXPECT_EQ(wanted_event_types(targets, "S"), (Names{"x", "y", "z"}));
  // This target takes every type, but not from S, so the result for S does not change. The one
  // added next does take S and lifts the limit.
  targets.push_back(target({"other"}, {}));
  EXPECT_EQ(wanted_event_types(targets, "S"), (Names{"x", "y", "z"}));
  targets.push_back(target({"S"}, {}));
  EXPECT_EQ(wanted_event_types(targets, "S"), std::nullopt);
  // No target takes T, which gives an empty list and not a missing one.
  EXPECT_EQ(wanted_event_types({target({"S"}, {"x"})}, "T"), Names{});
}

TEST(FilterSources, KeepsTakenSourcesInScopeOrder) {
  EXPECT_EQ(ids(filter_sources(scope_sources(), {target({"Shop2", "src_a"}, {})})),
            (Names{"src_a", "Shop2"}));
  // The second target takes every source, so all three stay although the first names only src_b.
  // Its type list plays no part.
  EXPECT_EQ(ids(filter_sources(scope_sources(), {target({"src_b"}, {}), target({}, {"t"})})),
            (Names{"src_a", "src_b", "Shop2"}));
  EXPECT_TRUE(filter_sources(scope_sources(), {}).empty());
}

struct AcceptCase {
  Names sources;
  Names types;
  std::optional<std::string> source_id;
  std::optional<std::string> event_type;
  bool expected;
};

class AcceptsEvent : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptsEvent, TestsSourceAndType) {
  const auto& c = GetParam();
  EXPECT_EQ(accepts_event(target(c.sources, c.types), c.source_id, c.event_type), c.expected);
}

// A missing source ID or type fails a target that lists any, and passes one that lists none.
// "Invoice.paid" is refused because event types are compared exactly, unlike source names.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptsEvent,
    ::testing::Values(AcceptCase{{}, {}, std::nullopt, std::nullopt, true},
                      AcceptCase{{"s1"}, {}, std::nullopt, "t", false},
                      AcceptCase{{"s1"}, {}, "s1", std::nullopt, true},
                      AcceptCase{{"s1"}, {}, "s2", std::nullopt, false},
                      AcceptCase{{}, {"invoice.paid"}, "s1", std::nullopt, false},
                      AcceptCase{{}, {"invoice.paid"}, "s1", "Invoice.paid", false},
                      AcceptCase{{}, {"invoice.paid"}, "s1", "invoice.paid", true},
                      AcceptCase{{"s1", "s2"}, {"a", "b"}, "s2", "b", true}));

TEST(MatchingTargetUrls, GivesTakingTargetsInOrder) {
  std::vector<Target> targets{
      Target{Url::parse("http://one:1"), {}, {"t"}},
      Target{Url::parse("http://two:2"), {"other"}, {}},
      Target{Url::parse("http://three:3"), {"s1"}, {}},
  };
  records::Push push;
  push.source_id = "s1";
  push.event_type = "t";
  auto urls = matching_target_urls(targets, push);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].href(), "http://one:1/");
  EXPECT_EQ(urls[1].href(), "http://three:3/");
  // Now the first target fails on the type and the other two on the source.
  push.event_type = "u";
  push.source_id = "s9";
  EXPECT_TRUE(matching_target_urls(targets, push).empty());
}

}  // namespace
}  // namespace morvanta::listen
