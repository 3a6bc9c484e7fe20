#include "cli/args/stream_style.hpp"

#include <gtest/gtest.h>

namespace morvanta::cli::args {
namespace {

struct StyleCase {
  const char* no_color;
  const char* clicolor_force;
  const char* clicolor;
  const char* term;
  bool terminal;
  bool styled;
};

class StyleDecisionTest : public testing::TestWithParam<StyleCase> {};

TEST_P(StyleDecisionTest, Decides) {
  const StyleCase& c = GetParam();
  EXPECT_EQ(style_decision(c.no_color, c.clicolor_force, c.clicolor, c.term, c.terminal), c.styled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StyleDecisionTest,
    testing::Values(
        // a terminal styles unless TERM is dumb
        StyleCase{nullptr, nullptr, nullptr, "xterm", true, true},
        StyleCase{nullptr, nullptr, nullptr, nullptr, true, true},
        StyleCase{nullptr, nullptr, nullptr, "dumb", true, false},
        StyleCase{nullptr, nullptr, nullptr, "xterm", false, false},
        // NO_COLOR with any value wins over everything; empty counts as unset
        StyleCase{"1", "1", nullptr, "xterm", true, false},
        StyleCase{"0", nullptr, nullptr, "xterm", true, false},
        StyleCase{"", nullptr, nullptr, "xterm", true, true},
        // CLICOLOR_FORCE styles even a pipe and a dumb terminal
        StyleCase{nullptr, "1", nullptr, "dumb", false, true},
        StyleCase{nullptr, "0", nullptr, nullptr, false, true},
        StyleCase{nullptr, "", nullptr, "xterm", false, false},
        StyleCase{nullptr, "1", "0", nullptr, false, true},
        // CLICOLOR=0 turns the terminal's styling off; other values change nothing
        StyleCase{nullptr, nullptr, "0", "xterm", true, false},
        StyleCase{nullptr, nullptr, "1", "xterm", true, true},
        StyleCase{nullptr, nullptr, "1", "xterm", false, false},
        StyleCase{nullptr, nullptr, "", "xterm", true, true}));

}  // namespace
}  // namespace morvanta::cli::args
