/*
 * Checks the choosing, path building, name matching and error texts by calling the plain functions
 * directly, with no client or event loop. Small builders make sessions and scopes with predictable
 * IDs, and two tables of cases drive scope_from_session and names_record. Errors are compared as
 * whole strings, so a change of wording in a message has to be made here too.
 */
#include "client/scope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace morvanta {
namespace {

using records::Environment;
using records::Organization;
using records::Project;
using records::Session;

// Environment IDs are built from the project ID and the kind, so project("p1", "Shop") has
// "p1-dev" and "p1-prod". Passing {} for the kinds replaces the default and gives a project
// without environments. `id` is copied, not moved, because the loop still needs it.
Project project(std::string id, std::string name, std::vector<std::string> kinds = {"dev", "prod"}) {
  Project p{id, "org", std::move(name), {}};
  for (const auto& k : kinds) p.environments.push_back(Environment{id + "-" + k, k, std::nullopt});
  return p;
}

// Each inner list becomes one organization, in the given order, with IDs "o1", "o2" and so on. The
// user is fixed, and the ResolveScope test expects the same ID and email.
Session session(std::vector<std::vector<Project>> orgs) {
  Session s;
  s.user = records::User{"u1", "ada@example.com", std::nullopt, false};
  int n = 0;
  for (auto& projects : orgs) {
    s.organizations.push_back(Organization{"o" + std::to_string(++n), "Org", "owner", std::move(projects)});
  }
  return s;
}

// Returns a marker when nothing is thrown, so a missing error shows up as a text mismatch.
// Exceptions other than Error pass through and fail the test.
std::string error_text(auto&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// One row of the table below. `name` becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct ScopeCase {
  std::string name;
  std::vector<std::vector<Project>> orgs;
  std::optional<std::string> project;
  std::string environment;
  std::string want;  // "project-id environment-id" or the error text
};

class ResolveScope : public testing::TestWithParam<ScopeCase> {};

TEST_P(ResolveScope, ChoosesProjectAndEnvironmentOrListsWhatExists) {
  const ScopeCase& c = GetParam();
  // Both outcomes land in this one string, so a row that expects an error fails if a scope is
  // returned, and the other way round. The user checks run only when a scope was chosen.
  std::string got;
  try {
    Scope s = scope_from_session(session(c.orgs), c.project, c.environment);
    got = s.project.id + " " + s.environment_id;
    EXPECT_EQ(s.user_id, "u1");
    EXPECT_EQ(s.user_email, "ada@example.com");
  } catch (const Error& e) {
    got = e.what();
  }
  EXPECT_EQ(got, c.want);
}

// In EarlierNameBeatsLaterId the text "p2" is held against project p1 first: its ID differs, but
// its name "P2" matches without case, so p1 is returned before the ID of the second project is
// reached. {{}} is one organization without projects, while {} is no organization at all.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveScope,
    testing::Values(
        ScopeCase{"OnlyProjectWhateverItsName", {{project("p1", "Anything")}}, std::nullopt, "dev", "p1 p1-dev"},
        ScopeCase{"SameNameInTwoOrganizationsFirstWins",
                  {{project("p1", "Shop")}, {project("p2", "shop")}}, "SHOP", "dev", "p1 p1-dev"},
        ScopeCase{"EarlierNameBeatsLaterId",
                  {{project("p1", "P2"), project("p2", "Other")}}, "p2", "dev", "p1 p1-dev"},
        ScopeCase{"IdIsExact", {{project("abc", "Shop")}}, "ABC", "dev",
                  "No project `ABC`. Yours:\n  abc  Shop"},
        ScopeCase{"NoMatchListsEveryProject",
                  {{project("p1", "Shop")}, {project("p2", "Blog")}}, "x", "dev",
                  "No project `x`. Yours:\n  p1  Shop\n  p2  Blog"},
        ScopeCase{"NoMatchWithoutProjects", {{}}, "x", "dev", "No project `x`. Yours:\n"},
        ScopeCase{"NoProjects", {{}, {}}, std::nullopt, "dev",
                  "You have no projects yet. Create one in the dashboard first."},
        ScopeCase{"NoOrganizations", {}, std::nullopt, "dev",
                  "You have no projects yet. Create one in the dashboard first."},
        ScopeCase{"SeveralProjects", {{project("p1", "Shop")}, {project("p2", "Blog")}}, std::nullopt,
                  "dev", "You have several projects; pick one with --project:\n  p1  Shop\n  p2  Blog"},
        ScopeCase{"EnvironmentByKind", {{project("p1", "Shop")}}, std::nullopt, "prod", "p1 p1-prod"},
        ScopeCase{"EnvironmentById", {{project("p1", "Shop")}}, std::nullopt, "p1-prod", "p1 p1-prod"},
        ScopeCase{"EnvironmentKindIsCaseSensitive", {{project("p1", "Shop")}}, std::nullopt, "Dev",
                  "Shop has no `Dev` environment; it has dev, prod."},
        ScopeCase{"ProjectWithoutEnvironments", {{project("p1", "Shop", {})}}, std::nullopt, "dev",
                  "Shop has no `dev` environment; it has ."}),
    [](const auto& info) { return info.param.name; });

// The records are written ID first, then kind. Searching all kinds first and the IDs afterwards
// would give "e2" here, so this case pins the single pass in find_environment.
TEST(ScopeFromSession, KindBeforeIdWithinOneEnvironmentInListOrder) {
  Project p{"p1", "org", "Shop", {{"prod", "dev", std::nullopt}, {"e2", "prod", std::nullopt}}};
  // The first environment's ID equals the text before the second one's kind does.
  Scope s = scope_from_session(session({{p}}), std::nullopt, "prod");
  EXPECT_EQ(s.environment_id, "prod");
  EXPECT_EQ(s.environment, "dev");
}

// Fills only what scoped_path and scope_label read. The project has no environments and the user
// fields stay empty, so it does not suit tests that look those up.
Scope sample_scope(std::string project_id = "p1", std::string env_id = "e1") {
  Scope s;
  s.project = Project{std::move(project_id), "o1", "Shop", {}};
  s.environment = "dev";
  s.environment_id = std::move(env_id);
  return s;
}

TEST(ScopedPath, JoinsIdsAndRest) {
  EXPECT_EQ(scoped_path(sample_scope(), "/sources"), "/api/projects/p1/environments/e1/sources");
  EXPECT_EQ(scoped_path(sample_scope(), ""), "/api/projects/p1/environments/e1");
  // The punctuation in these IDs passes through unencoded, and the "?" survives because it is in
  // `rest`, not in an ID.
  EXPECT_EQ(scoped_path(sample_scope("prj_01HZX-9a.b~c", "env_2"), "/events?limit=5"),
            "/api/projects/prj_01HZX-9a.b~c/environments/env_2/events?limit=5");
}

TEST(ScopedPath, AnIdStaysOneSegment) {
  // Each "/" turns into "%2F", so the inner ".." are no longer segments of their own and may keep
  // their dots. The environment ID is ".." as a whole, so its dots are encoded.
  EXPECT_EQ(scoped_path(sample_scope("a/../../session?x=1#f", ".."), "/sources"),
            "/api/projects/a%2F..%2F..%2Fsession%3Fx%3D1%23f/environments/%2E%2E/sources");
  // A literal "%" becomes "%25", so the server decodes it back to the same ID.
  EXPECT_EQ(scoped_path(sample_scope(".", "sp ace%"), ""),
            "/api/projects/%2E/environments/sp%20ace%25");
}

TEST(ScopeLabel, NameAndKind) { EXPECT_EQ(scope_label(sample_scope()), "Shop (dev)"); }

struct NameCase {
  std::string text, id, name;
  bool match;
};

class NamesRecord : public testing::TestWithParam<NameCase> {};

TEST_P(NamesRecord, IdExactNameIgnoringAsciiCase) {
  const auto& c = GetParam();
  // The text is printed on failure because this table has no name generator and its rows are only
  // numbered.
  EXPECT_EQ(names_record(c.text, c.id, c.name), c.match) << c.text;
}

// "SRC_1" fails because the ID is compared exactly and the name is "stripe". "strip" shows that a
// prefix is not enough. In the last row the ID differs, and the match comes from the empty name
// equalling the empty text.
INSTANTIATE_TEST_SUITE_P(Table, NamesRecord,
                         testing::Values(NameCase{"src_1", "src_1", "stripe", true},
                                         NameCase{"SRC_1", "src_1", "stripe", false},
                                         NameCase{"STRIPE", "src_1", "stripe", true},
                                         NameCase{"Stripe", "src_1", "stripe", true},
                                         NameCase{"strip", "src_1", "stripe", false},
                                         NameCase{"ÉTÉ", "x", "été", false},  // only ASCII folds
                                         NameCase{"été", "x", "été", true},
                                         NameCase{"", "x", "", true}));

// Comparing addresses shows that find_named returns a pointer into the given vector, which is what
// lets find_source move the record out.
TEST(FindNamed, FirstInListOrderIdBeforeName) {
  std::vector<records::Source> sources(3);
  sources[0].id = "s1"; sources[0].name = "github";
  sources[1].id = "s2"; sources[1].name = "s3";
  sources[2].id = "s3"; sources[2].name = "stripe";
  EXPECT_EQ(find_named(sources, "STRIPE"), &sources[2]);
  EXPECT_EQ(find_named(sources, "s3"), &sources[1]);  // an earlier name beats a later ID
  EXPECT_EQ(find_named(sources, "S1"), nullptr);      // IDs are exact
}

TEST(RequireSource, ListsTheNamesOrSaysThereAreNone) {
  const Scope scope = sample_scope();
  EXPECT_EQ(error_text([&] { require_source(std::nullopt, {"stripe", "github"}, "x", scope); }),
            "No source `x` here; there are stripe, github.");
  // With no names the message uses the scope's label and leaves the typed text out.
  EXPECT_EQ(error_text([&] { require_source(std::nullopt, {}, "anything", scope); }),
            "Shop (dev) has no sources yet.");
  records::Source s;
  s.id = "s1";
  // A found record is returned without consulting the names, which is why a list lacking it does
  // no harm.
  EXPECT_EQ(require_source(s, {"a"}, "s1", scope).id, "s1");
}

// Names are joined as they are, without quotes, so one with a blank such as "prod hook" is set
// apart only by the commas.
TEST(RequireDestination, ListsTheNames) {
  EXPECT_EQ(error_text([] { require_destination(std::nullopt, {"cli-ada", "prod hook"}, "y"); }),
            "No destination `y` here; there are cli-ada, prod hook.");
  records::Destination d;
  d.id = "d1";
  EXPECT_EQ(require_destination(d, {}, "d1").id, "d1");
}

}  // namespace
}  // namespace morvanta
