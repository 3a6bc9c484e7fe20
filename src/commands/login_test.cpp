#include "commands/login.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

using namespace records;

TEST(WhoamiText, EmailOrganizationsAndProjectsInTheirOrder) {
  Session s;
  s.user = User{"u1", "ada@example.com", "Ada", true};
  s.organizations = {
      Organization{"o1", "Acme", "owner",
                   {Project{"prj_1", "o1", "Shop", {{"e1", "dev", 7}, {"e2", "prod", std::nullopt}}},
                    Project{"prj_2", "o1", "Blog", {}}}},
      Organization{"o2", "Empty", "member", {}},
      Organization{"o3", "Beta \x1b[31m", "viewer", {Project{"prj_3", "o3", "shop", {{"e3", "staging", 1}}}}},
  };
  EXPECT_EQ(whoami_text(s),
            "ada@example.com\n"
            "Acme (owner)\n"
            "  prj_1  Shop  [dev, prod]\n"
            "  prj_2  Blog  []\n"
            "Empty (member)\n"
            // The service's texts are made safe for the terminal.
            "Beta \xef\xbf\xbd[31m (viewer)\n"
            "  prj_3  shop  [staging]\n");
}

TEST(WhoamiText, NoOrganizationsIsTheEmailAlone) {
  Session s;
  s.user.email = "solo@example.com";
  EXPECT_EQ(whoami_text(s), "solo@example.com\n");
}

}  // namespace
}  // namespace morvanta
