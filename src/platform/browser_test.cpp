/*
 * Checks is_web_link against a table, and runs open_in_browser against a shell script that takes
 * the place of the desktop's opener. The fixture puts its own directory first on PATH, where
 * start_program's lookup finds the script. The script answers by its exit code or by files written
 * beside itself, which the test reads once the open has returned.
 */
#include "platform/browser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "testutil/descriptors.hpp"
#include "testutil/run.hpp"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

struct LinkCase {
  std::string url;
  bool web;
};

class WebLink : public testing::TestWithParam<LinkCase> {};

TEST_P(WebLink, OnlyHttpAndHttpsWithoutBlanks) {
  EXPECT_EQ(is_web_link(GetParam().url), GetParam().web) << GetParam().url;
}

// Shell characters such as $(id) pass, since no shell sees the link. A leading dash fails the
// prefix check, so the opener cannot take the link for an option; \x1b fails as a byte not above
// 0x20.
INSTANTIATE_TEST_SUITE_P(
    Table, WebLink,
    testing::Values(LinkCase{"https://example.com/device?code=AB-CD", true},
                    LinkCase{"http://localhost:4000/activate", true},
                    LinkCase{"HTTPS://Example.com/", true},
                    LinkCase{"https://x/?a=$(id);b=`id`", true},
                    LinkCase{"file:///etc/passwd", false}, LinkCase{"javascript:alert(1)", false},
                    LinkCase{"-https://x", false}, LinkCase{"https:/x", false},
                    LinkCase{"http:", false}, LinkCase{"", false},
                    LinkCase{"https://x/ y", false}, LinkCase{"https://x/\ny", false},
                    LinkCase{"https://x/\x1b[2J", false}, LinkCase{"ftp://example.com", false}));

// Puts a stand-in `xdg-open` first on PATH for the life of the fixture.
class OpenInBrowser : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("morvanta-browser-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    const char* path = std::getenv("PATH");
    // Copied, since the setenv below may invalidate what getenv returned.
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void fake_opener(const std::string& body) {
    const fs::path script = dir_ / "xdg-open";
    // The temporary stream closes at the end of the statement: a script still open for writing
    // could not be executed (ETXTBSY).
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  bool open(const std::string& url) {
    return test::run_to_end(open_in_browser(url));
  }

  std::string received() {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(OpenInBrowser, PassesTheLinkAsOneArgumentWithoutAShell) {
  // printf repeats its format for each argument: the count comes first, then the link, so one
  // argument gives 1|link|.
  fake_opener("printf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"");
  // Parsed by a shell, the tail ;>path would create the file pwned.
  const std::string url = "https://x/?a=$(id)&b=`id`&c='q'&d=;>" + (dir_ / "pwned").string();
  EXPECT_TRUE(open(url));
  EXPECT_EQ(received(), "1|" + url + "|");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(OpenInBrowser, ANonZeroExitIsFalse) {
  fake_opener("exit 3");
  EXPECT_FALSE(open("https://example.com/"));
}

TEST_F(OpenInBrowser, TheOpenerSeesNoTerminal) {
  fake_opener("if [ -t 0 ] || [ -t 1 ] || [ -t 2 ]; then exit 1; fi; read x; exit 0");
  EXPECT_TRUE(open("https://example.com/"));
}

TEST_F(OpenInBrowser, TheOpenerGetsTheStandardStreamsAndNothingElse) {
  const test::InheritableDescriptors held;
  fake_opener(test::list_descriptors_script);
  EXPECT_TRUE(open("https://example.com/"));
  std::ifstream in(dir_ / "fds");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0 1 2");
}

// PATH holds only the empty fixture directory, so the spawn fails with ENOENT and start_opener
// gives -1.
TEST_F(OpenInBrowser, AMissingOpenerIsFalse) {
  ::setenv("PATH", dir_.string().c_str(), 1);
  EXPECT_FALSE(open("https://example.com/"));
}

TEST_F(OpenInBrowser, OtherLinksAreNeverHandedOver) {
  // This opener would succeed and leave a file, so false with no args file shows that it never
  // ran.
  fake_opener("touch \"$(dirname \"$0\")/args\"");
  EXPECT_FALSE(open("file:///etc/passwd"));
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

}  // namespace
}  // namespace morvanta
