/*
 * Checks which directory config_dir picks for given values of the three environment variables it
 * reads. Each test sets or clears all three, so the environment the tests run in has no say. The
 * table covers the variables; the last test covers the password database, which is asked only when
 * HOME is unset or empty.
 */
#include "platform/config_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testutil/scoped_env.hpp"

namespace morvanta {
namespace {

using test::ScopedEnv;

struct ConfigDirCase {
  // Becomes part of the test's name, so letters and digits only, and no two alike.
  const char* name;
  // None means unset, which differs from empty: an empty override is still taken.
  std::optional<std::string> morvanta_config_dir;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::string expected;
};

class ConfigDirTest : public testing::TestWithParam<ConfigDirCase> {};

TEST_P(ConfigDirTest, ChoosesTheDirectory) {
  const ConfigDirCase& c = GetParam();
  ScopedEnv dir("MORVANTA_CONFIG_DIR", c.morvanta_config_dir);
  ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
  ScopedEnv home("HOME", c.home);
  std::optional<std::filesystem::path> found = config_dir();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->string(), c.expected);
}

// An override is returned without joining anything to it, so rel/conf/ keeps its trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigDirTest,
    testing::Values(
        ConfigDirCase{"Override", "/srv/conf", "/xdg", "/home/u", "/srv/conf"},
        ConfigDirCase{"OverrideKeptAsGiven", "rel/conf/", "/xdg", "/home/u", "rel/conf/"},
        ConfigDirCase{"EmptyOverrideIsWorkingDirectory", "", "/xdg", "/home/u", ""},
        ConfigDirCase{"NonUtf8Override", "/srv/\xff\xfe", std::nullopt, "/home/u", "/srv/\xff\xfe"},
        ConfigDirCase{"XdgConfigHome", std::nullopt, "/xdg", "/home/u", "/xdg/morvanta"},
        ConfigDirCase{"RelativeXdgIgnored", std::nullopt, "xdg", "/home/u",
                      "/home/u/.config/morvanta"},
        ConfigDirCase{"EmptyXdgIgnored", std::nullopt, "", "/home/u", "/home/u/.config/morvanta"},
        ConfigDirCase{"Home", std::nullopt, std::nullopt, "/home/u", "/home/u/.config/morvanta"}),
    [](const testing::TestParamInfo<ConfigDirCase>& info) { return std::string(info.param.name); });

TEST(ConfigDir, WithoutHomeUsesThePasswordDatabase) {
  ScopedEnv dir("MORVANTA_CONFIG_DIR", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  // Points to storage that a later getpwuid may overwrite; config_dir calls getpwuid_r with a
  // buffer of its own, so the entry still holds below.
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
    EXPECT_EQ(config_dir(), std::nullopt);
    return;
  }
  EXPECT_EQ(config_dir(), std::filesystem::path(entry->pw_dir) / ".config" / "morvanta");
}

}  // namespace
}  // namespace morvanta
