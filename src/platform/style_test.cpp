#include "platform/style.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace morvanta {
namespace {

using namespace std::string_literals;

// ---- the decision -------------------------------------------------------

struct ChoiceCase {
  ColorWhen when;
  const char* no_color;  // null: unset
  bool terminal;
  bool on;
};

class ColorChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ColorChoice, Decides) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(color_choice(c.when, c.no_color, c.terminal), c.on);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColorChoice,
    ::testing::Values(
        // always and never decide alone, even against a file or NO_COLOR
        ChoiceCase{ColorWhen::always, nullptr, false, true},
        ChoiceCase{ColorWhen::always, "1", false, true},
        ChoiceCase{ColorWhen::never, nullptr, true, false},
        ChoiceCase{ColorWhen::never, "", true, false},
        // auto follows the terminal
        ChoiceCase{ColorWhen::auto_, nullptr, true, true},
        ChoiceCase{ColorWhen::auto_, nullptr, false, false},
        // any non-empty NO_COLOR turns it off, 0 and false included
        ChoiceCase{ColorWhen::auto_, "1", true, false},
        ChoiceCase{ColorWhen::auto_, "0", true, false},
        ChoiceCase{ColorWhen::auto_, "false", true, false},
        ChoiceCase{ColorWhen::auto_, " ", true, false},
        // an empty NO_COLOR counts as unset
        ChoiceCase{ColorWhen::auto_, "", true, true},
        ChoiceCase{ColorWhen::auto_, "", false, false}));

// ---- status colours -----------------------------------------------------

struct StatusCase {
  std::string text;
  Style style;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class StatusStyle : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusStyle, Colours) {
  EXPECT_TRUE(status_style(GetParam().text) == GetParam().style)
      << "for '" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusStyle,
    ::testing::Values(StatusCase{"dead", styles::red}, StatusCase{"failed", styles::red},
                      StatusCase{"held", styles::yellow}, StatusCase{"pending", styles::yellow},
                      StatusCase{"received", styles::yellow}, StatusCase{"verified", styles::green},
                      StatusCase{"delivered", styles::green},
                      // three bytes: only the first one counts
                      StatusCase{"200", styles::green}, StatusCase{"204", styles::green},
                      StatusCase{"2xx", styles::green}, StatusCase{"404", styles::red},
                      StatusCase{"500", styles::red}, StatusCase{"5ab", styles::red},
                      StatusCase{"301", styles::plain}, StatusCase{"101", styles::plain},
                      // exact and case-sensitive
                      StatusCase{"Delivered", styles::plain}, StatusCase{"FAILED", styles::plain},
                      StatusCase{"failed ", styles::plain}, StatusCase{" dead", styles::plain},
                      // lengths other than three
                      StatusCase{"20", styles::plain}, StatusCase{"2000", styles::plain},
                      StatusCase{"", styles::plain},
                      // three bytes, not three characters
                      StatusCase{"\xC3\xA9", styles::plain}, StatusCase{"2\xC3\xA9", styles::green},
                      StatusCase{"\xE2\x82\xAC", styles::plain}));

// ---- visible width ------------------------------------------------------

struct WidthCase {
  std::string text;
  std::size_t width;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class VisibleWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(VisibleWidth, Counts) {
  EXPECT_EQ(visible_width(GetParam().text), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VisibleWidth,
    ::testing::Values(
        WidthCase{"", 0}, WidthCase{"abc", 3}, WidthCase{"a\tb", 3},
        WidthCase{"\x1b[31mfailed\x1b[0m", 6}, WidthCase{"\x1b[2mx\x1b[0m y", 3},
        // from ESC to the next m, whatever lies between
        WidthCase{"a\x1bzzmb", 2}, WidthCase{"\x1bm", 0},
        // an ESC with no m after it hides the rest
        WidthCase{"ab\x1b[31", 2}, WidthCase{"\x1b", 0}, WidthCase{"ab\x1b[3\x1b", 2},
        // characters, not bytes nor screen columns
        WidthCase{"\xC3\xA9t\xC3\xA9", 3}, WidthCase{"\xE6\x97\xA5\xE6\x9C\xAC", 2},
        WidthCase{"e\xCC\x81", 2}, WidthCase{"\xF0\x9F\x98\x80", 1},
        // a made-safe sequence shows whole
        WidthCase{"\xEF\xBF\xBD[31mred", 8},
        // a malformed stretch shows as one replacement character
        WidthCase{"\xFF", 1}, WidthCase{"a\xE2\x82", 2}, WidthCase{"\xE2\x82" "a", 2},
        WidthCase{"\xED\xA0\x80", 3}, WidthCase{"\xC0\xAF", 2}));

// ---- terminal-safe text ----------------------------------------------------

const std::string kFFFD = "\xEF\xBF\xBD";

struct SafeCase {
  std::string text;
  std::string safe;
};

void PrintTo(const SafeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class TerminalSafe : public ::testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafe, Replaces) {
  const std::string out = terminal_safe(GetParam().text);
  EXPECT_EQ(out, GetParam().safe);
  for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 || c == '\t') << "control byte left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalSafe,
    ::testing::Values(
        SafeCase{"", ""}, SafeCase{"plain text", "plain text"},
        SafeCase{"\x1b[31mred", kFFFD + "[31mred"}, SafeCase{"a\tb", "a\tb"},
        SafeCase{"line\nbreak", "line" + kFFFD + "break"},
        SafeCase{"a\r\n", "a" + kFFFD + kFFFD}, SafeCase{"\x7f", kFFFD},
        SafeCase{"nul\0!"s, "nul" + kFFFD + "!"}, SafeCase{"\x01\x1f", kFFFD + kFFFD},
        // C1 controls, U+0080 to U+009F; U+00A0 is no control
        SafeCase{"\xC2\x85", kFFFD}, SafeCase{"\xC2\x9B" "31m", kFFFD + "31m"},
        SafeCase{"\xC2\xA0", "\xC2\xA0"},
        // bidirectional embeddings, overrides and isolates, U+202A to U+202E
        // and U+2066 to U+2069; their neighbours U+2029 and U+2065 stay
        SafeCase{"abc\xE2\x80\xAE" "evil.exe\xE2\x80\xAC def", "abc" + kFFFD + "evil.exe" + kFFFD + " def"},
        SafeCase{"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD", kFFFD + kFFFD + kFFFD},
        SafeCase{"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", kFFFD + kFFFD + kFFFD + kFFFD},
        SafeCase{"\xE2\x80\xA9\xE2\x81\xA5", "\xE2\x80\xA9\xE2\x81\xA5"},
        // everything else goes over unchanged
        SafeCase{"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
                  "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        // malformed UTF-8: one replacement per malformed stretch
        SafeCase{"\xFF" "a", kFFFD + "a"}, SafeCase{"a\xE2\x82", "a" + kFFFD},
        SafeCase{"\xE2\x82" "a", kFFFD + "a"},
        SafeCase{"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        SafeCase{"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        SafeCase{"\xC0\xAF", kFFFD + kFFFD}));

TEST(TerminalSafeLines, KeepsLineFeedsAndNothingElse) {
  EXPECT_EQ(terminal_safe_lines("No sample. There are:\n  a b\n  \x1b[2Jc\r\x07\xc2\x9b"),
            "No sample. There are:\n  a b\n  \xef\xbf\xbd[2Jc\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(TerminalSafe, AStyledTextKeepsItsStyles) {
  StyledText text("\x1b[2Jred", styles::red);
  text.append(" \r");
  EXPECT_EQ(render(terminal_safe(text), true),
            "\x1b[31m\xef\xbf\xbd[2Jred\x1b[0m \xef\xbf\xbd");
}

TEST(SafeFormat, MakesEveryTextArgumentSafeAndKeepsTheRest) {
  const std::string name = "a\x1b[2J";
  const std::optional<int> none;
  EXPECT_EQ(safe_format("{} ({}) {} {}\n", name, std::string_view("b\r"), 42, "c\x07"),
            "a\xef\xbf\xbd[2J (b\xef\xbf\xbd) 42 c\xef\xbf\xbd\n");
  EXPECT_EQ(safe_format("{}", none.value_or(7)), "7");
}

TEST(TerminalSafe, WidthOfAMadeSafeSequence) {
  EXPECT_EQ(visible_width(terminal_safe("\x1b[31mred")), 8u);
}

// ---- the process-wide flag ----------------------------------------------
//
// The flag can be set only once per process, so each of these runs in a
// child process of its own, where it starts unset (no test of this binary
// sets it in the parent). The child exits with 0 when all its checks hold
// and reports the first mismatch on standard error. It is the test program
// started afresh, rather than a copy of this process: threads that other
// tests leave running here (the Secret Service's) would not be in a copy,
// and whatever they held locked would stay locked there.

bool same(const std::string& got, const std::string& want, const char* what) {
  if (got == want) return true;
  std::fprintf(stderr, "%s: got '%s', want '%s'\n", what, got.c_str(), want.c_str());
  return false;
}

template <class Body>
void in_child(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Puts a pseudo-terminal (or a pipe) on standard output of the child.
bool stdout_to_terminal(bool terminal) {
  int fd;
  if (terminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    fd = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  } else {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    fd = ends[1];
  }
  return fd >= 0 && ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
}

TEST(ColorFlag, UnsetMeansOff) {
  in_child([] {
    return !color_enabled() && same(style_dim("x"), "x", "dim") &&
           same(style_bold("x"), "x", "bold") && same(style_status("failed"), "failed", "status");
  });
}

TEST(ColorFlag, OnStylesWithTheTemplate) {
  in_child([] {
    init_color(ColorWhen::always);
    return color_enabled() && same(style_dim("x y"), "\x1b[2mx y\x1b[0m", "dim") &&
           same(style_bold(""), "\x1b[1m\x1b[0m", "bold") &&
           same(style_status("failed"), "\x1b[31mfailed\x1b[0m", "failed") &&
           same(style_status("pending"), "\x1b[33mpending\x1b[0m", "pending") &&
           same(style_status("204"), "\x1b[32m204\x1b[0m", "204") &&
           same(style_status("301"), "301", "301") &&
           same(style_status("Delivered"), "Delivered", "Delivered") &&
           visible_width(style_status("failed")) == 6;
  });
}

TEST(ColorFlag, OffLeavesTextsAlone) {
  in_child([] {
    init_color(ColorWhen::never);
    return !color_enabled() && same(style_dim("x"), "x", "dim") &&
           same(style_bold("x"), "x", "bold") && same(style_status("failed"), "failed", "status") &&
           visible_width(style_status("failed")) == 6;
  });
}

TEST(ColorFlag, FirstDecisionStays) {
  in_child([] {
    init_color(ColorWhen::always);
    init_color(ColorWhen::never);
    return color_enabled();
  });
  in_child([] {
    init_color(ColorWhen::never);
    init_color(ColorWhen::always);
    return !color_enabled();
  });
}

TEST(ColorFlag, AlwaysStylesIntoAPipe) {
  in_child([] {
    ::unsetenv("NO_COLOR");
    if (!stdout_to_terminal(false)) return false;
    init_color(ColorWhen::always);
    return same(style_bold("x"), "\x1b[1mx\x1b[0m", "bold");
  });
}

TEST(ColorFlag, NeverInATerminal) {
  in_child([] {
    ::unsetenv("NO_COLOR");
    if (!stdout_to_terminal(true)) return false;
    init_color(ColorWhen::never);
    return !color_enabled();
  });
}

struct AutoCase {
  const char* no_color;  // null: unset
  bool terminal;
  bool on;
};

class ColorFlagAuto : public ::testing::TestWithParam<AutoCase> {};

TEST_P(ColorFlagAuto, ReadsEnvironmentAndStandardOutput) {
  const AutoCase c = GetParam();
  in_child([c] {
    if (c.no_color == nullptr) {
      ::unsetenv("NO_COLOR");
    } else {
      ::setenv("NO_COLOR", c.no_color, 1);
    }
    if (!stdout_to_terminal(c.terminal)) return false;
    init_color(ColorWhen::auto_);
    return color_enabled() == c.on;
  });
}

INSTANTIATE_TEST_SUITE_P(Table, ColorFlagAuto,
                         ::testing::Values(AutoCase{nullptr, true, true},
                                           AutoCase{nullptr, false, false},
                                           AutoCase{"0", true, false},
                                           AutoCase{"", true, true},
                                           AutoCase{"", false, false}));

TEST(ColorFlag, RacingSettersAgreeOnOneValue) {
  in_child([] {
    std::thread a([] { init_color(ColorWhen::always); });
    std::thread b([] { init_color(ColorWhen::never); });
    a.join();
    b.join();
    const bool first = color_enabled();
    init_color(first ? ColorWhen::never : ColorWhen::always);
    return color_enabled() == first;
  });
}

}  // namespace
}  // namespace morvanta
