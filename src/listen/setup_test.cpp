/*
 * Tests the parts of the set-up that need no network: building and comparing filters, naming and
 * finding the CLI destination, and planning connections. The plan tests are a table whose cases
 * turn a ConnectionPlan into request strings, so that one comparison covers which requests are
 * sent, their order and their exact JSON. The coroutines that talk to the service are not run
 * here.
 */
#include "listen/setup.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "testutil/builders.hpp"

namespace morvanta::listen {
namespace {

using test::source;

using Names = std::vector<std::string>;

// The URL is fixed because planning looks only at a target's sources and types.
Target target(Names sources, Names types) {
  return Target{Url::parse("http://localhost:3000"), std::move(sources), std::move(types)};
}

// filter_json is parsed only when it is not empty; otherwise the filter is absent, which is not
// the same value as a parsed null.
records::Connection connection(std::string id, std::string source_id, bool paused,
                               std::string_view filter_json = "") {
  records::Connection c;
  c.id = std::move(id);
  c.source_id = std::move(source_id);
  c.destination_id = "dst_cli";
  c.paused = paused;
  if (!filter_json.empty()) c.filter = json::parse(filter_json);
  return c;
}

records::Destination destination(std::string id, records::DestinationType type,
                                 std::optional<std::string> owner) {
  records::Destination d;
  d.id = std::move(id);
  d.type = type;
  d.owner_id = std::move(owner);
  return d;
}

// The plan as the requests it sends: "PATCH id body" and "POST body".
Names requests(const ConnectionPlan& plan) {
  Names out;
  for (const auto& u : plan.updates) out.push_back("PATCH " + u.connection_id + " " + encode_json(u.body));
  for (const auto& c : plan.creations) out.push_back("POST " + c.source_name + " " + encode_json(c.body));
  return out;
}

TEST(EventTypeFilter, KeysAreWrittenInByteOrder) {
  EXPECT_EQ(event_type_filter({}), std::nullopt);
  // The types go in as b, a and stay that way; only the object's keys are sorted.
  EXPECT_EQ(encode_json(*event_type_filter({"b", "a"})),
            R"({"one_of":["b","a"],"path":"event_type"})");
}

TEST(CliDestinationName, TakesTheEmailUpToItsFirstAt) {
  EXPECT_EQ(cli_destination_name("ana@example.com"), "CLI (ana)");
  EXPECT_EQ(cli_destination_name("ana"), "CLI (ana)");
  EXPECT_EQ(cli_destination_name("ana@b@example.com"), "CLI (ana)");
  EXPECT_EQ(cli_destination_name("@example.com"), "CLI ()");
}

TEST(FindCliDestination, OnlyTheUsersOwnCliDestinationCounts) {
  using records::DestinationType;
  // Each entry fails for one reason: d1 has another owner, d2 has none, and d3 is the user's but
  // of type http.
  const std::vector<records::Destination> others{
      destination("d1", DestinationType::cli, "usr_other"),
      destination("d2", DestinationType::cli, std::nullopt),
      destination("d3", DestinationType::http, "usr_me"),
  };
  EXPECT_EQ(find_cli_destination(others, "usr_me"), nullptr);
  EXPECT_EQ(find_cli_destination(others, "usr_Me"), nullptr);

  auto two = others;
  two.push_back(destination("d4", DestinationType::cli, "usr_me"));
  two.push_back(destination("d5", DestinationType::cli, "usr_me"));
  ASSERT_NE(find_cli_destination(two, "usr_me"), nullptr);
  // Both d4 and d5 qualify, so the order of the list decides.
  EXPECT_EQ(find_cli_destination(two, "usr_me")->id, "d4");
}

TEST(SameFilter, AbsentAndNullAreNoFilterAndMemberOrderDoesNotCount) {
  const auto parse = [](std::string_view text) { return std::optional(json::parse(text)); };
  EXPECT_TRUE(same_filter(std::nullopt, parse("null")));
  EXPECT_TRUE(same_filter(parse(R"({"path":"event_type","one_of":["a"]})"),
                          parse(R"({"one_of":["a"],"path":"event_type"})")));
  // Array order does count, unlike member order.
  EXPECT_FALSE(same_filter(parse(R"({"one_of":["a","b"],"path":"event_type"})"),
                           parse(R"({"one_of":["b","a"],"path":"event_type"})")));
  // An empty object is a filter in its own right, not the lack of one.
  EXPECT_FALSE(same_filter(std::nullopt, parse("{}")));
}

// One row of the table. The name becomes the test's suffix, so GoogleTest needs it to be unique
// and made of letters, digits and underscores.
struct PlanCase {
  const char* name;
  std::vector<records::Connection> connections;
  std::vector<records::Source> listened;
  std::vector<Target> targets;
  Names expected;
};

class PlanConnections : public ::testing::TestWithParam<PlanCase> {};

// The vectors are compared whole, so an extra request or a different order fails as well.
TEST_P(PlanConnections, SendsOnlyWhatChangesTheState) {
  const auto& c = GetParam();
  EXPECT_EQ(requests(plan_connections(c.connections, "dst_cli", c.listened, c.targets)),
            c.expected);
}

const std::vector<records::Source> shop_and_billing{source("s1", "Shop"), source("s2", "Billing")};
// The keys stand in the opposite order to the one event_type_filter writes, so a row that expects
// no request also shows that member order is ignored.
constexpr const char* filter_a = R"({"path":"event_type","one_of":["a"]})";

// In NotListenedIsPausedAndKeepsItsFilter, c1 is active on s2, which is not listened to, so it
// gets a bare pause; c2 is paused already and gets nothing; s1 has no connection, so Shop is
// created, after the update. In TwoConnectionsOfOneSourceAreBothExaminedAndNoneIsAdded, c1 has the
// wanted lack of a filter but is paused, while c2 is active with a filter to clear. Both get the
// same full body, and since s1 has a connection, nothing is created.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanConnections,
    ::testing::Values(
        PlanCase{"NewConnectionsWithAndWithoutFilter",
                 {},
                 shop_and_billing,
                 {target({"s1"}, {"a", "b"}), target({"s2"}, {})},
                 {R"(POST Shop {"source_id":"s1","destination_id":"dst_cli","filter":{"one_of":["a","b"],"path":"event_type"},"transformation":null})",
                  R"(POST Billing {"source_id":"s2","destination_id":"dst_cli","filter":null,"transformation":null})"}},
        PlanCase{"MatchingFilterInOtherKeyOrderSendsNothing",
                 {connection("c1", "s1", false, filter_a)},
                 {source("s1", "Shop")},
                 {target({}, {"a"})},
                 {}},
        PlanCase{"TypesInAnotherOrderAreUpdated",
                 {connection("c1", "s1", false, R"({"path":"event_type","one_of":["b","a"]})")},
                 {source("s1", "Shop")},
                 {target({}, {"a", "b"})},
                 {R"(PATCH c1 {"paused":false,"filter":{"one_of":["a","b"],"path":"event_type"}})"}},
        PlanCase{"PausedWithMatchingFilterIsStillUnpaused",
                 {connection("c1", "s1", true, filter_a)},
                 {source("s1", "Shop")},
                 {target({}, {"a"})},
                 {R"(PATCH c1 {"paused":false,"filter":{"one_of":["a"],"path":"event_type"}})"}},
        PlanCase{"OneTargetTakingEveryTypeClearsTheFilter",
                 {connection("c1", "s1", false, filter_a)},
                 {source("s1", "Shop")},
                 {target({"s1"}, {"a"}), target({}, {})},
                 {R"(PATCH c1 {"paused":false,"filter":null})"}},
        PlanCase{"NotListenedIsPausedAndKeepsItsFilter",
                 {connection("c1", "s2", false, filter_a), connection("c2", "s3", true)},
                 {source("s1", "Shop")},
                 {target({"s1"}, {})},
                 {R"(PATCH c1 {"paused":true})",
                  R"(POST Shop {"source_id":"s1","destination_id":"dst_cli","filter":null,"transformation":null})"}},
        PlanCase{"TwoConnectionsOfOneSourceAreBothExaminedAndNoneIsAdded",
                 {connection("c1", "s1", true), connection("c2", "s1", false, filter_a)},
                 {source("s1", "Shop")},
                 {target({}, {})},
                 {R"(PATCH c1 {"paused":false,"filter":null})",
                  R"(PATCH c2 {"paused":false,"filter":null})"}},
        PlanCase{"NoTargetsPausesEverythingAndCreatesNothing",
                 {connection("c1", "s1", false), connection("c2", "s2", true)},
                 {},
                 {},
                 {R"(PATCH c1 {"paused":true})"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvanta::listen
