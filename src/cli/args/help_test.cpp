/*
 * Builds small commands, completes them with finish_command and compares the whole rendered help
 * with literal text, so a single changed space fails a test. The builders fill in arguments and a
 * command "sub"; `finished` hangs that command below a root "prog", completes the tree and returns
 * the command that render_help is given. Expectations are written against plain(), except in the
 * one test that looks at the terminal escapes. Tests that involve environment variables have to
 * set or unset them before the command is finished, because the value shown is the one read then.
 */
#include "cli/args/help.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace morvanta::cli::args {
namespace {

// The long name doubles as the id, so it is copied into `id` before being moved into `long_name`;
// the other way round the id would be taken from a moved-from string.
Arg option(std::string long_name, std::string value_name, std::string help) {
  Arg arg;
  arg.id = long_name;
  arg.long_name = std::move(long_name);
  arg.value_name = std::move(value_name);
  arg.help = std::move(help);
  return arg;
}

// Starts from an option with an empty value name; the set_true action is what makes it a switch
// that takes no value.
Arg flag(std::string long_name, std::string help) {
  Arg arg = option(std::move(long_name), "", std::move(help));
  arg.action = ArgAction::set_true;
  return arg;
}

// Has no long name, so the id is passed apart from the value name. `required` decides the brackets
// in the expected texts: <FILE> when true, [FILE] when false.
Arg positional(std::string id, std::string value_name, std::string help, bool required) {
  Arg arg;
  arg.id = std::move(id);
  arg.value_name = std::move(value_name);
  arg.help = std::move(help);
  arg.positional = true;
  arg.required = required;
  return arg;
}

// A root with one global option and `sub` as its only command; returns the
// finished command `sub`.
Command finished(Command sub, std::vector<Arg> globals = {}) {
  Command root;
  root.name = "prog";
  root.about = "A program";
  // Marked before finish_command runs, since that call is what makes a root argument show up in
  // the help of `sub`.
  for (Arg& global : globals) global.global = true;
  root.args = std::move(globals);
  root.subcommands.push_back(std::move(sub));
  finish_command(root);
  // A copy, because `root` ends with this function. It is taken after finishing and so includes
  // the -h, --help entry that no test declares.
  return root.subcommands.front();
}

// Leaves the long about and the after-help text unset; a test that wants them adds them to the
// result.
Command sub(std::string about, std::vector<Arg> args) {
  Command cmd;
  cmd.name = "sub";
  cmd.about = std::move(about);
  cmd.args = std::move(args);
  return cmd;
}

// Each block measures its own column. Among the arguments "<FILE>" is 6 wide, so texts start at 2
// + 6 + 2 = 10; among the options "--name <NAME>" is 13 wide, so they start at 6 + 13 + 2 = 21.
// The short name of `yes` fills the four characters that options without one leave blank.
TEST(HelpLayout, OneColumnFourSpacesAfterTheWidestEntry) {
  Arg yes = flag("yes", "Say yes");
  yes.short_name = 'y';
  const Command cmd = finished(sub("Does a thing", {positional("file", "FILE", "The file", true),
                                                    positional("out", "OUT", "Where to", false),
                                                    option("name", "NAME", "Its name"), yes}));
  EXPECT_EQ(render_help(cmd, "prog sub", false).plain(),
            "Does a thing\n"
            "\n"
            "Usage: prog sub [OPTIONS] <FILE> [OUT]\n"
            "\n"
            "Arguments:\n"
            "  <FILE>  The file\n"
            "  [OUT]   Where to\n"
            "\n"
            "Options:\n"
            "      --name <NAME>  Its name\n"
            "  -y, --yes          Say yes\n"
            "  -h, --help         Print help\n");
}

// The sort key is the index within the declaring command, then the name. Index 0 gives gamma and
// zeta, index 1 alpha, index 2 beta and delta. The hidden option is not printed but still holds
// index 1 among the globals; if it were not counted, delta would have index 1 and come before
// beta.
TEST(HelpLayout, OrderByDeclarationAmongTheDeclaringCommandThenByName) {
  Arg hidden = option("secret", "S", "Hidden");
  hidden.hidden = true;
  const Command cmd = finished(
      sub("Orders",
          {option("zeta", "Z", "own 0"), option("alpha", "A", "own 1"), flag("beta", "own 2")}),
      {option("gamma", "G", "global 0"), hidden, option("delta", "D", "global 2")});
  EXPECT_EQ(render_help(cmd, "prog sub", false).plain(),
            "Orders\n"
            "\n"
            "Usage: prog sub [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --gamma <G>  global 0\n"
            "      --zeta <Z>   own 0\n"
            "      --alpha <A>  own 1\n"
            "      --beta       own 2\n"
            "      --delta <D>  global 2\n"
            "  -h, --help       Print help\n");
}

TEST(HelpLayout, AnnotationsFollowTheHelpInOrder) {
  setenv("MORVANTA_HELP_TEST_VAR", "from env", 1);
  Arg both = option("both", "B", "Has all");
  both.env_name = "MORVANTA_HELP_TEST_VAR";
  both.default_value = "x";
  both.value_kind = ValueKind::choice;
  both.possible_values = {"x", "y z"};
  Arg unset = option("unset", "U", "No value");
  unset.env_name = "MORVANTA_HELP_TEST_UNSET";
  // Without a help text the annotation itself starts in the text column. Its default contains a
  // blank and is therefore shown in quotes, as is "y z" among the possible values above.
  Arg bare = option("bare", "V", "");
  bare.default_value = "two words";
  unsetenv("MORVANTA_HELP_TEST_UNSET");
  const Command cmd = finished(sub("Notes", {both, unset, bare}));
  // Removed before rendering, yet "from env" is expected below: the value comes from the finished
  // command, not from the environment at the time of printing.
  unsetenv("MORVANTA_HELP_TEST_VAR");
  EXPECT_EQ(render_help(cmd, "prog sub", false).plain(),
            "Notes\n"
            "\n"
            "Usage: prog sub [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --both <B>   Has all [env: MORVANTA_HELP_TEST_VAR=from env] [default: x] "
            "[possible values: x, \"y z\"]\n"
            "      --unset <U>  No value [env: MORVANTA_HELP_TEST_UNSET=]\n"
            "      --bare <V>   [default: \"two words\"]\n"
            "  -h, --help       Print help\n");
}

// `entry` padded with spaces up to `column`.
std::string at_column(const std::string& entry, std::size_t column) {
  // `entry` must not be longer than `column`; the difference is unsigned and would wrap to a huge
  // count.
  return entry + std::string(column - entry.size(), ' ');
}

TEST(HelpLayout, NeverWrapsWhenTheColumnStartsAtFortyOrBefore) {
  // "--seventeen-letters <VALUE-NAME>" is 32 wide, W = 36, the column 40:
  // one column, however long the text.
  const std::string long_help(150, 'h');
  const Command cmd = finished(sub("Wide", {option("seventeen-letters", "VALUE-NAME", long_help)}));
  EXPECT_EQ(render_help(cmd, "prog sub", false).plain(),
            "Wide\n"
            "\n"
            "Usage: prog sub [OPTIONS]\n"
            "\n"
            "Options:\n" +
                at_column("      --seventeen-letters <VALUE-NAME>", 40) + long_help + "\n" +
                at_column("  -h, --help", 40) + "Print help\n");
}

TEST(HelpLayout, NextLineWhenTheColumnStartsPastFortyAndSomeTextDoesNotFit) {
  // "--eighteen-letters-x <VALUE-NAME>" is 33 wide: the column would be 41,
  // leaving 59 characters, and a 60-character text does not fit.
  const std::string text(60, 't');
  // The second option has a text that would fit easily. It is there to show that one text that is
  // too long moves the texts of the whole block, the help flag's included, below their entries.
  const Command wide = finished(
      sub("Wide", {option("eighteen-letters-x", "VALUE-NAME", text), flag("other", "Short")}));
  EXPECT_EQ(render_help(wide, "prog sub", false).plain(),
            "Wide\n"
            "\n"
            "Usage: prog sub [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --eighteen-letters-x <VALUE-NAME>\n"
            "          " +
                text +
                "\n"
                "      --other\n"
                "          Short\n"
                "  -h, --help\n"
                "          Print help\n");

  // Column 41 and every text fits in 59 characters: one column.
  const std::string fits(59, 'f');
  // 41 + 59 = 100, so the longest line fills the width exactly and the limit is inclusive.
  const Command narrow = finished(sub("Fits", {option("eighteen-letters-x", "VALUE-NAME", fits)}));
  EXPECT_EQ(render_help(narrow, "prog sub", false).plain(),
            "Fits\n"
            "\n"
            "Usage: prog sub [OPTIONS]\n"
            "\n"
            "Options:\n" +
                at_column("      --eighteen-letters-x <VALUE-NAME>", 41) + fits + "\n" +
                at_column("  -h, --help", 41) + "Print help\n");
}

TEST(HelpLayout, FullHelpPutsTextsAndAnnotationsOnLinesOfTheirOwn) {
  Command cmd = sub("Short about", {positional("file", "FILE", "The file", false),
                                    option("name", "NAME", "Its name"), flag("plain", "Plainly")});
  // The long about is what makes a full help exist. It also changes the text of the help flag,
  // which then points to the other form: "see a summary with '-h'" in the full help, "see more
  // with '--help'" in the short one.
  cmd.long_about = "Long about.\n\nSecond paragraph.";
  cmd.after_help = "Examples:\n  prog sub x";
  Arg global = option("level", "LEVEL", "How loud");
  global.env_name = "MORVANTA_HELP_TEST_UNSET";
  global.default_value = "1";
  // Unset before finishing, so that the annotation ends in "=" whatever the environment of the
  // test run holds.
  unsetenv("MORVANTA_HELP_TEST_UNSET");
  const Command finished_cmd = finished(cmd, {global});
  // The line between a help text and its annotations is not empty: it carries the ten spaces of
  // indentation. The lines between entries are empty.
  EXPECT_EQ(render_help(finished_cmd, "prog sub", true).plain(),
            "Long about.\n"
            "\n"
            "Second paragraph.\n"
            "\n"
            "Usage: prog sub [OPTIONS] [FILE]\n"
            "\n"
            "Arguments:\n"
            "  [FILE]\n"
            "          The file\n"
            "\n"
            "Options:\n"
            "      --level <LEVEL>\n"
            "          How loud\n"
            "          \n"
            "          [env: MORVANTA_HELP_TEST_UNSET=]\n"
            "          [default: 1]\n"
            "\n"
            "      --name <NAME>\n"
            "          Its name\n"
            "\n"
            "      --plain\n"
            "          Plainly\n"
            "\n"
            "  -h, --help\n"
            "          Print help (see a summary with '-h')\n"
            "\n"
            "Examples:\n"
            "  prog sub x\n");
  // The same finished command in its short form: the short about replaces the long one,
  // annotations return to the line of their entry, and the after-help text stays.
  EXPECT_EQ(render_help(finished_cmd, "prog sub", false).plain(),
            "Short about\n"
            "\n"
            "Usage: prog sub [OPTIONS] [FILE]\n"
            "\n"
            "Arguments:\n"
            "  [FILE]  The file\n"
            "\n"
            "Options:\n"
            "      --level <LEVEL>  How loud [env: MORVANTA_HELP_TEST_UNSET=] [default: 1]\n"
            "      --name <NAME>    Its name\n"
            "      --plain          Plainly\n"
            "  -h, --help           Print help (see more with '--help')\n"
            "\n"
            "Examples:\n"
            "  prog sub x\n");
}

// Compares the two forms with each other, not with a literal, so it holds however the short layout
// changes.
TEST(HelpLayout, WithoutALongTextTheFullHelpIsTheShortOne) {
  const Command cmd = finished(sub("Plain", {flag("plain", "Plainly")}));
  EXPECT_EQ(render_help(cmd, "prog sub", true).plain(),
            render_help(cmd, "prog sub", false).plain());
}

// Finishes the root itself instead of using `finished`, because the root's own help is under test.
// The "help" command and both options are added by finishing. Names are padded to the widest,
// "longer", so texts start at 2 + 6 + 2 = 10.
TEST(HelpLayout, CommandsInAColumnTwoAfterTheWidestNameHelpLast) {
  Command root;
  root.name = "prog";
  root.about = "A program";
  root.version = "1.0";
  Command a;
  a.name = "a";
  a.about = "First";
  Command longer;
  longer.name = "longer";
  longer.about = "Second";
  root.subcommands = {a, longer};
  root.subcommand_required = true;
  finish_command(root);
  EXPECT_EQ(render_help(root, "prog", false).plain(),
            "A program\n"
            "\n"
            "Usage: prog <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  a       First\n"
            "  longer  Second\n"
            "  help    Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -h, --help     Print help\n"
            "  -V, --version  Print version\n");
}

// The two blanks after <NAME> belong to the expected text. The usage line has no [OPTIONS], since
// a command whose only option is the help flag does not announce options.
TEST(HelpLayout, APositionalWithoutTextKeepsItsPadding) {
  const Command cmd = finished(sub("Bare", {positional("name", "NAME", "", true)}));
  EXPECT_EQ(render_help(cmd, "prog sub", false).plain(),
            "Bare\n"
            "\n"
            "Usage: prog sub <NAME>\n"
            "\n"
            "Arguments:\n"
            "  <NAME>  \n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
}

// The escapes are 1 for bold, 4 for underline and 0 for reset. Padding is measured on the visible
// characters and lies outside the styled runs, so the columns are those of the plain text; value
// names and [OPTIONS] carry no style.
TEST(HelpLayout, StyledHeadingsAndNames) {
  Arg yes = flag("yes", "Say yes");
  yes.short_name = 'y';
  const Command cmd = finished(sub("Styled", {positional("file", "FILE", "The file", true),
                                              option("name", "NAME", "Its name"), yes}));
  EXPECT_EQ(render(render_help(cmd, "prog sub", false), true),
            "Styled\n"
            "\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mprog sub\x1b[0m [OPTIONS] <FILE>\n"
            "\n"
            "\x1b[1m\x1b[4mArguments:\x1b[0m\n"
            "  <FILE>  The file\n"
            "\n"
            "\x1b[1m\x1b[4mOptions:\x1b[0m\n"
            "      \x1b[1m--name\x1b[0m <NAME>  Its name\n"
            "  \x1b[1m-y\x1b[0m, \x1b[1m--yes\x1b[0m          Say yes\n"
            "  \x1b[1m-h\x1b[0m, \x1b[1m--help\x1b[0m         Print help\n");
}

// The root is not finished here: a name and a version are enough.
TEST(Version, NameAndVersion) {
  Command root;
  root.name = "prog";
  root.version = "0.2.0";
  EXPECT_EQ(render_version(root), "prog 0.2.0\n");
}

}  // namespace
}  // namespace morvanta::cli::args
