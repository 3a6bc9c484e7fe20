/*
 * Runs the parser over one small definition, built by `tool`, and checks the outcome of whole
 * command lines. Two tables carry most of the work: one holds lines that must match, each with a
 * callback that inspects the matches, and the other holds lines that must stop with help, a
 * version or an error, each with the exact text. The fixture puts a program path in front of the
 * words, builds a new definition for each parse and clears one environment variable around each
 * test. That variable is read while the definition is built, so a test has to set it before the
 * definition it wants to influence.
 */
#include "cli/args/parser.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "cli/args/builders.hpp"
#include "cli/args/help.hpp"

namespace morvanta::cli::args {
namespace {

// One constant serves the definition, the fixture that clears the variable and the tests that set
// it. With two spellings the fixture would clear a variable other than the one the definition
// reads.
constexpr const char* level_env = "MORVANTA_PARSER_TEST_LEVEL";

// A small program that uses every feature of the engine.
Command tool() {
  // No default is given, so `level` is absent from the matches unless the command line or the
  // environment supplies it. Several cases depend on that absence.
  Arg level = option("level", "level", "LEVEL", "How loud");
  level.global = true;
  level.env_name = level_env;
  Arg mode = option("mode", "mode", "MODE", "How fast");
  // Being global lets `--mode` stand after `group two` as well as before it, and makes its value
  // visible in the matches of each level.
  mode.global = true;
  mode.value_kind = ValueKind::choice;
  // The order matters: a match stores the index of the choice, so "fast" is 0 and "slow" is 1, and
  // the table checks those numbers. It is also the order in which error texts list the values.
  mode.possible_values = {"fast", "slow"};
  mode.default_value = "fast";

  // Positional values are handed out in the order of the list given to `command`, so `input` takes
  // the first free word and `output` the second.
  Arg input = positional("input", "INPUT", "What to read");
  input.required = true;
  Arg output = positional("output", "OUTPUT", "Where to write");
  // Names the id "dry_run", not the spelling "--dry-run". The conflict is declared on this side
  // only, yet it is reported whichever of the two comes first, and the error names the earlier one
  // first.
  output.conflicts = {"dry_run"};
  Arg count = option("count", "count", "N", "How many");
  count.value_kind = ValueKind::u64;
  // Defaults are written as text and converted like a typed value: "3" ends up as the number 3 in
  // `u64`.
  count.default_value = "3";
  Arg delta = option("delta", "delta", "D", "By how much");
  // Signed, so that -3 is a valid value. It must be written `--delta=-3`, because `-3` as a
  // separate word is read as an unknown option.
  delta.value_kind = ValueKind::i64;
  // Here the id and the option name differ: the command line says `--tag`, while the matches are
  // looked up under "tags".
  Arg tag = option("tags", "tag", "TAG", "A tag; repeat for several");
  // Appending makes repeated uses collect in order. Without it a second `--tag` would be refused,
  // as a second `--count` is.
  tag.action = ArgAction::append;
  Arg quiet = flag("quiet", "quiet", "Say less");
  // The only one-letter name defined here, and so the one that the cluster cases start with:
  // `-qz`, `-qq` and `-qh`.
  quiet.short_name = 'q';
  Command run = command(
      "run", "Run it",
      {input, output, count, delta, tag, flag("dry_run", "dry-run", "Only pretend"), quiet});

  Arg name = positional("name", "NAME", "Its name");
  name.required = true;
  Command group = command("group", "Things in a group");
  // Only `two` takes an argument, which gives a command two levels down that can still fail for
  // want of a value.
  group.subcommands = {command("one", "The first"), command("two", "The second", {name})};
  // The two settings cover different lines. `group` alone shows the help of the group, while
  // `group --level 1` has something given and so reaches the error about the missing subcommand.
  group.subcommand_required = true;
  group.help_when_empty = true;

  Arg first = positional("first", "FIRST", "One");
  // `second` is not required by itself; giving `first` makes it so. `pair a` therefore fails and
  // lists <SECOND> as missing.
  first.requires_ids = {"second"};
  Command pair = command("pair", "Two at once", {first, positional("second", "SECOND", "Two")});

  Command root = command("tool", "Does things", {level, mode});
  // Only the root gets a version, so `-V` prints "tool 1.2.3" at the top level but is an
  // unexpected argument after `run`.
  root.version = "1.2.3";
  root.subcommands = {run, group, pair};
  root.subcommand_required = true;
  root.help_when_empty = true;
  // Has to come last, when the whole tree is in place, because `parse` accepts only a finished
  // definition. The value of the environment variable is also picked up here, not during parsing.
  finish_command(root);
  return root;
}

// Base of the plain tests and of both tables. It keeps the variable unset before and after each
// test, so neither the caller's shell nor an earlier test can add a `level` that a case does not
// expect.
class ParserTest : public testing::Test {
 protected:
  // Runs before the test body, and so before any call of `tool` in it, which is early enough
  // because the variable is read while the definition is built.
  void SetUp() override { unsetenv(level_env); }
  void TearDown() override { unsetenv(level_env); }

  // Takes the words by value so that the program path can be put in front of them. Usage lines
  // show only its last component, "tool". The definition is built anew on each call, which is why
  // a preceding `setenv` takes effect. It is also a temporary that is gone after the return, so
  // what a test reads from the outcome must not point into it.
  static ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/local/bin/tool");
    return parse(tool(), words);
  }
};

// Gives the matches one level below the root. With no nested command it returns a shared empty
// object instead of following a null pointer, so a check can fail normally. Keep the outcome alive
// while the reference is in use.
const Matches& nested(const ParseOutcome& outcome) {
  static const Matches none;
  const Matches* m = outcome.matches.nested();
  return m != nullptr ? *m : none;
}

// Collects the texts of all values of one argument in the order stored. An absent argument gives
// an empty list, which differs from an argument given an empty value: `--tag=` contributes one
// empty string.
std::vector<std::string> texts(const Matches& m, std::string_view id) {
  std::vector<std::string> out;
  if (const MatchedArg* arg = m.find(id)) {
    for (const Value& value : arg->values) out.push_back(value.text);
  }
  return out;
}

// --- matched command lines -------------------------------------------------

struct MatchCase {
  // The arguments only; `parse_words` adds the program path.
  std::vector<std::string> words;
  // Called only after the outcome is known to be a match, so it can look straight at the matches.
  std::function<void(const ParseOutcome&)> check;
};

// Takes the environment handling from the fixture and adds only the parameter.
// `testing::TestWithParam` would bring in a second `testing::Test` base, hence the bare interface.
class ParserMatchTest : public ParserTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(ParserMatchTest, Matches) {
  const ParseOutcome outcome = parse_words(GetParam().words);
  // Must be an ASSERT: the callbacks follow pointers returned by `find`, so they must not run on a
  // line that failed to match. The text of the outcome is printed to show why it failed.
  ASSERT_EQ(outcome.kind, ParseOutcome::Kind::matched) << outcome.text.plain();
  GetParam().check(outcome);
}

// Each element becomes a test named by its position, such as Grammar/ParserMatchTest.Matches/0, so
// a case inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParserMatchTest,
    testing::Values(
        MatchCase{{"run", "in"},
                  [](const ParseOutcome& o) {
                    // The arguments of `run` are found one level down, while the globals can be
                    // read from the root.
                    EXPECT_EQ(o.matches.subcommand_name, "run");
                    EXPECT_EQ(texts(nested(o), "input"), std::vector<std::string>{"in"});
                    EXPECT_FALSE(nested(o).contains("output"));
                    EXPECT_EQ(nested(o).find("count")->values[0].u64, 3u);
                    // The source is what tells a filled-in 3 from a typed one; the value alone
                    // would look the same.
                    EXPECT_EQ(nested(o).find("count")->source, ValueSource::default_value);
                    EXPECT_FALSE(nested(o).contains("delta"));
                    EXPECT_FALSE(nested(o).contains("quiet"));
                    // Index 0 stands for "fast", the default. `mode` is thus present without being
                    // given, while `level`, which has no default, is not.
                    EXPECT_EQ(o.matches.find("mode")->values[0].choice, 0u);
                    EXPECT_FALSE(o.matches.contains("level"));
                  }},
        // values as the next word or after "="
        MatchCase{{"run", "in", "out", "--count", "+5", "--delta=-3"},
                  [](const ParseOutcome& o) {
                    EXPECT_EQ(texts(nested(o), "output"), std::vector<std::string>{"out"});
                    // A leading plus sign is accepted for an unsigned number, so "+5" is stored as
                    // 5.
                    EXPECT_EQ(nested(o).find("count")->values[0].u64, 5u);
                    EXPECT_EQ(nested(o).find("delta")->values[0].i64, -3);
                  }},
        // "=" splits once; an empty value is a value
        MatchCase{
            {"run", "in", "--tag=a=b", "--tag=", "--tag", "c,d"},
            [](const ParseOutcome& o) {
              // Only the first "=" separates, so `--tag=a=b` carries "a=b". The comma in "c,d"
              // does not split the value either.
              EXPECT_EQ(texts(nested(o), "tags"), (std::vector<std::string>{"a=b", "", "c,d"}));
            }},
        // "--" ends the options; "-" alone is a value
        MatchCase{{"run", "--", "-x", "--count"},
                  [](const ParseOutcome& o) {
                    // After "--" the two words fill the positionals in order, even though the
                    // second is spelled like a real option: "-x" goes to `input` and "--count" to
                    // `output`.
                    EXPECT_EQ(texts(nested(o), "input"), std::vector<std::string>{"-x"});
                    EXPECT_EQ(texts(nested(o), "output"), std::vector<std::string>{"--count"});
                  }},
        MatchCase{{"run", "-"},
                  [](const ParseOutcome& o) {
                    EXPECT_EQ(texts(nested(o), "input"), std::vector<std::string>{"-"});
                  }},
        // short flags, alone or in a cluster
        MatchCase{{"run", "-q", "in"},
                  [](const ParseOutcome& o) { EXPECT_TRUE(nested(o).contains("quiet")); }},
        // a global before the command reaches the command
        MatchCase{{"--level", "1", "run", "in"},
                  [](const ParseOutcome& o) {
                    // One typed value shows up at both levels: it stays with the root and is
                    // passed down to the chosen command.
                    EXPECT_EQ(texts(o.matches, "level"), std::vector<std::string>{"1"});
                    EXPECT_EQ(texts(nested(o), "level"), std::vector<std::string>{"1"});
                  }},
        // ... after it, and after a nested command; the deeper one wins
        MatchCase{{"--level", "1", "run", "in", "--level", "2"},
                  [](const ParseOutcome& o) {
                    // The deeper 2 also replaces the 1 at the root, so either level gives the same
                    // answer. Two uses are allowed here because they stand at different levels;
                    // `--level 1 --level 2` before the command is an error.
                    EXPECT_EQ(texts(o.matches, "level"), std::vector<std::string>{"2"});
                    EXPECT_EQ(o.matches.find("level")->source, ValueSource::command_line);
                  }},
        MatchCase{{"--mode", "slow", "group", "two", "--mode", "fast", "x"},
                  [](const ParseOutcome& o) {
                    // The root was given "slow", so "fast" read there can only have come up from
                    // the option typed two levels down.
                    EXPECT_EQ(o.matches.find("mode")->values[0].text, "fast");
                    EXPECT_EQ(nested(o).subcommand_name, "two");
                  }},
        // a given value is not replaced by a deeper default
        MatchCase{{"--mode", "slow", "run", "in"},
                  [](const ParseOutcome& o) {
                    // The default "fast" must not count as a deeper value for `run`; both levels
                    // keep the typed "slow", index 1 in the list of choices.
                    EXPECT_EQ(o.matches.find("mode")->values[0].text, "slow");
                    EXPECT_EQ(nested(o).find("mode")->values[0].choice, 1u);
                  }},
        // a word naming a command is the value of an option that waits for one
        MatchCase{{"--level", "run", "run", "in"},
                  [](const ParseOutcome& o) {
                    // The first "run" is used up by `--level`, the second chooses the command, and
                    // "in" is left for its input.
                    EXPECT_EQ(texts(o.matches, "level"), std::vector<std::string>{"run"});
                    EXPECT_EQ(o.matches.subcommand_name, "run");
                    EXPECT_EQ(texts(nested(o), "input"), std::vector<std::string>{"in"});
                  }},
        MatchCase{{"--level", "help", "group", "--level", "one", "two", "x"},
                  [](const ParseOutcome& o) {
                    // Both values are spelled like commands: "help" goes to the first `--level`
                    // and "one" to the second, where it wins as the deeper value. Only then does
                    // "two" choose a command, with "x" as its NAME.
                    EXPECT_EQ(texts(o.matches, "level"), std::vector<std::string>{"one"});
                    EXPECT_EQ(o.matches.subcommand_name, "group");
                    EXPECT_EQ(nested(o).subcommand_name, "two");
                  }},
        // a word naming a command is a value once a positional was read
        MatchCase{{"pair", "run", "group"}, [](const ParseOutcome& o) {
                    // `pair` has no nested commands, so the names known to the root are ordinary
                    // words here. They fill FIRST and then SECOND, which also meets the demand
                    // FIRST makes.
                    EXPECT_EQ(texts(nested(o), "first"), std::vector<std::string>{"run"});
                    EXPECT_EQ(texts(nested(o), "second"), std::vector<std::string>{"group"});
                  }}));

TEST_F(ParserTest, EnvironmentFallbackCountsAsGivenAndLosesToTheCommandLine) {
  // Must come before `parse_words`, which builds the definition and thereby reads the variable.
  // The last argument allows an existing value to be replaced.
  setenv(level_env, "9", 1);
  ParseOutcome outcome = parse_words({"run", "in"});
  ASSERT_EQ(outcome.kind, ParseOutcome::Kind::matched);
  EXPECT_EQ(texts(outcome.matches, "level"), std::vector<std::string>{"9"});
  EXPECT_EQ(outcome.matches.find("level")->source, ValueSource::env);

  // The variable still holds 9 here, so the 4 shows that a typed value takes precedence over it.
  outcome = parse_words({"run", "in", "--level", "4"});
  EXPECT_EQ(texts(outcome.matches, "level"), std::vector<std::string>{"4"});

  // Nothing on the command line, but the variable is set: no help, an error.
  outcome = parse_words({});
  EXPECT_EQ(outcome.kind, ParseOutcome::Kind::usage_error);
  // The kind alone proves little, since help for an empty command line is a usage error too. The
  // first 51 characters are compared to make sure that this is the message about the missing
  // subcommand.
  EXPECT_EQ(outcome.text.plain().substr(0, 51),
            "error: 'tool' requires a subcommand but one was not");
}

TEST_F(ParserTest, EnvironmentIsReadWhenTheDefinitionIsFinished) {
  // Built while the variable is unset, and kept. `parse_words` would not do here: it builds its
  // definition after the `setenv` below and would see the 7.
  const Command before = tool();
  setenv(level_env, "7", 1);
  // Called directly, so the program name has to be supplied as the first word.
  const ParseOutcome outcome = parse(before, {"tool", "run", "in"});
  ASSERT_EQ(outcome.kind, ParseOutcome::Kind::matched);
  EXPECT_FALSE(outcome.matches.contains("level"));
}

// --- what the parser prints instead ----------------------------------------

struct TextCase {
  // These are bytes and need not be valid UTF-8. In a literal, a hex escape swallows all hex
  // digits after it, so a letter from a to f directly behind one needs a split literal.
  std::vector<std::string> words;
  ParseOutcome::Kind kind;
  // The complete unstyled output, line breaks included, not just a part of it.
  std::string text;
};

class ParserTextTest : public ParserTest, public testing::WithParamInterface<TextCase> {};

TEST_P(ParserTextTest, Prints) {
  const ParseOutcome outcome = parse_words(GetParam().words);
  // An EXPECT rather than an ASSERT, so that a wrong kind still lets the texts be compared and
  // shows what was printed.
  EXPECT_EQ(outcome.kind, GetParam().kind);
  EXPECT_EQ(outcome.text.plain(), GetParam().text);
}

// Begins with two line breaks, one to end the message and one for the blank line after it, so it
// is appended to a message without its own newline. Cases whose usage line names particular
// options spell it out instead.
const std::string run_usage = "\n\nUsage: tool run [OPTIONS] <INPUT> [OUTPUT]\n";
// The leading line break makes the blank line before the hint, so the text in front must end its
// own line. Errors about a value that is missing or cannot be converted go straight to this hint,
// with no usage line.
const std::string more = "\nFor more information, try '--help'.\n";

// Some neighbouring cases differ on purpose. An empty `--count=` reaches the number conversion and
// fails there, while an empty `--mode=` counts as a missing value. In `-qz` the q is accepted and
// only `-z` is reported. A bad byte in a plain text value gives the UTF-8 error, but in a choice
// or a command name it is shown as the replacement character, bytes EF BF BD, and a similar name
// is still suggested. `--dry-rn run` finds its suggestion in the command named later.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParserTextTest,
    testing::Values(
        TextCase{{"-V"}, ParseOutcome::Kind::version, "tool 1.2.3\n"},
        TextCase{{"--version", "run"}, ParseOutcome::Kind::version, "tool 1.2.3\n"},
        TextCase{{"run", "-V"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '-V' found\n\n"
                 "  tip: to pass '-V' as a value, use '-- -V'" +
                     run_usage + more},
        TextCase{
            {"run", "in", "--count", "5x"},
            ParseOutcome::Kind::usage_error,
            "error: invalid value '5x' for '--count <N>': invalid digit found in string\n" + more},
        TextCase{{"run", "in", "--count="},
                 ParseOutcome::Kind::usage_error,
                 "error: invalid value '' for '--count <N>': cannot parse integer from empty "
                 "string\n" +
                     more},
        TextCase{{"run", "in", "--delta=-99999999999999999999"},
                 ParseOutcome::Kind::usage_error,
                 "error: invalid value '-99999999999999999999' for '--delta <D>': number too small "
                 "to fit in target type\n" +
                     more},
        // a negative number as a word of its own is an option
        TextCase{{"run", "in", "--delta", "-3"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '-3' found\n\n"
                 "  tip: to pass '-3' as a value, use '-- -3'" +
                     run_usage + more},
        // a cluster stops at the first letter that is no option
        TextCase{{"run", "in", "-qz"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '-z' found\n\n"
                 "  tip: to pass '-z' as a value, use '-- -z'" +
                     run_usage + more},
        TextCase{{"run", "in", "-qq"},
                 ParseOutcome::Kind::usage_error,
                 "error: the argument '--quiet' cannot be used multiple times" + run_usage + more},
        TextCase{
            {"run", "in", "--count", "1", "--count", "2"},
            ParseOutcome::Kind::usage_error,
            "error: the argument '--count <N>' cannot be used multiple times" + run_usage + more},
        TextCase{{"--level", "1", "--level", "2", "run", "in"},
                 ParseOutcome::Kind::usage_error,
                 "error: the argument '--level <LEVEL>' cannot be used multiple times\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        // a value is missing at the end, or before the next option
        TextCase{{"run", "in", "--count"},
                 ParseOutcome::Kind::usage_error,
                 "error: a value is required for '--count <N>' but none was supplied\n" + more},
        TextCase{{"run", "in", "--count", "--quiet"},
                 ParseOutcome::Kind::usage_error,
                 "error: a value is required for '--count <N>' but none was supplied\n" + more},
        TextCase{{"--mode"},
                 ParseOutcome::Kind::usage_error,
                 "error: a value is required for '--mode <MODE>' but none was supplied\n"
                 "  [possible values: fast, slow]\n" +
                     more},
        TextCase{{"--mode", "Fast", "run", "in"},
                 ParseOutcome::Kind::usage_error,
                 "error: invalid value 'Fast' for '--mode <MODE>'\n"
                 "  [possible values: fast, slow]\n\n"
                 "  tip: a similar value exists: 'fast'\n" +
                     more},
        TextCase{{"--mode", "quick", "run", "in"},
                 ParseOutcome::Kind::usage_error,
                 "error: invalid value 'quick' for '--mode <MODE>'\n"
                 "  [possible values: fast, slow]\n" +
                     more},
        TextCase{{"--mode=", "run", "in"},
                 ParseOutcome::Kind::usage_error,
                 "error: a value is required for '--mode <MODE>' but none was supplied\n"
                 "  [possible values: fast, slow]\n" +
                     more},
        TextCase{{"run", "in", "--quiet=yes"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected value 'yes' for '--quiet' found; no more were expected\n\n"
                 "Usage: tool run --quiet <INPUT> [OUTPUT]\n" +
                     more},
        TextCase{{"run"},
                 ParseOutcome::Kind::usage_error,
                 "error: the following required arguments were not provided:\n"
                 "  <INPUT>\n\n"
                 "Usage: tool run <INPUT> [OUTPUT]\n" +
                     more},
        TextCase{{"run", "--quiet"},
                 ParseOutcome::Kind::usage_error,
                 "error: the following required arguments were not provided:\n"
                 "  <INPUT>\n\n"
                 "Usage: tool run --quiet <INPUT> [OUTPUT]\n" +
                     more},
        TextCase{{"pair", "a"},
                 ParseOutcome::Kind::usage_error,
                 "error: the following required arguments were not provided:\n"
                 "  <SECOND>\n\n"
                 "Usage: tool pair <FIRST> <SECOND>\n" +
                     more},
        TextCase{{"run", "in", "out", "--dry-run"},
                 ParseOutcome::Kind::usage_error,
                 "error: the argument '[OUTPUT]' cannot be used with '--dry-run'\n\n"
                 "Usage: tool run <INPUT> <OUTPUT>\n" +
                     more},
        TextCase{{"run", "--dry-run", "in", "out"},
                 ParseOutcome::Kind::usage_error,
                 "error: the argument '--dry-run' cannot be used with '[OUTPUT]'\n\n"
                 "Usage: tool run --dry-run <INPUT> [OUTPUT]\n" +
                     more},
        TextCase{{"run", "in", "out", "extra"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument 'extra' found" + run_usage + more},
        TextCase{{"run", "in", "--cuont", "1"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '--cuont' found\n\n"
                 "  tip: a similar argument exists: '--count'\n\n"
                 "Usage: tool run --count <N> <INPUT> [OUTPUT]\n" +
                     more},
        TextCase{{"run", "in", "--bogus"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '--bogus' found\n\n"
                 "  tip: to pass '--bogus' as a value, use '-- --bogus'" +
                     run_usage + more},
        // options given before the unknown one show in the usage line
        TextCase{{"run", "-q", "in", "--bogus"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '--bogus' found\n\n"
                 "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
                 "Usage: tool run --quiet <INPUT> [OUTPUT]\n" +
                     more},
        TextCase{{"--bogus"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '--bogus' found\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        // an option of a nested command named later on the line
        TextCase{{"--dry-rn", "run", "in"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '--dry-rn' found\n\n"
                 "  tip: 'run --dry-run' exists\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        // a command name after an option that waits for a value is that value
        TextCase{{"--level", "run"},
                 ParseOutcome::Kind::usage_error,
                 "error: 'tool' requires a subcommand but one was not provided\n"
                 "  [subcommands: run, group, pair, help]\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"--level", "help"},
                 ParseOutcome::Kind::usage_error,
                 "error: 'tool' requires a subcommand but one was not provided\n"
                 "  [subcommands: run, group, pair, help]\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"rum"},
                 ParseOutcome::Kind::usage_error,
                 "error: unrecognized subcommand 'rum'\n\n"
                 "  tip: a similar subcommand exists: 'run'\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"zzz"},
                 ParseOutcome::Kind::usage_error,
                 "error: unrecognized subcommand 'zzz'\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"--", "run"},
                 ParseOutcome::Kind::usage_error,
                 "error: unexpected argument '-- run' found\n\n"
                 "  tip: subcommand 'run' exists; to use it, remove the '--' before it\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"--level", "1"},
                 ParseOutcome::Kind::usage_error,
                 "error: 'tool' requires a subcommand but one was not provided\n"
                 "  [subcommands: run, group, pair, help]\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"group", "--level", "1"},
                 ParseOutcome::Kind::usage_error,
                 "error: 'tool group' requires a subcommand but one was not provided\n"
                 "  [subcommands: one, two, help]\n\n"
                 "Usage: tool group [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"group", "three"},
                 ParseOutcome::Kind::usage_error,
                 "error: unrecognized subcommand 'three'\n\n"
                 "Usage: tool group [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"run", "\xff"},
                 ParseOutcome::Kind::usage_error,
                 "error: invalid UTF-8 was detected in one or more arguments" + run_usage + more},
        TextCase{{"run", "in", "--tag", "a\xc3"},
                 ParseOutcome::Kind::usage_error,
                 "error: invalid UTF-8 was detected in one or more arguments" + run_usage + more},
        TextCase{{"--mode", "f\xffst", "run", "in"},
                 ParseOutcome::Kind::usage_error,
                 "error: invalid value 'f\xef\xbf\xbdst' for '--mode <MODE>'\n"
                 "  [possible values: fast, slow]\n\n"
                 "  tip: a similar value exists: 'fast'\n" +
                     more},
        TextCase{{"\xffrun"},
                 ParseOutcome::Kind::usage_error,
                 "error: unrecognized subcommand '\xef\xbf\xbdrun'\n\n"
                 "  tip: a similar subcommand exists: 'run'\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more},
        TextCase{{"help", "nope"},
                 ParseOutcome::Kind::usage_error,
                 "error: unrecognized subcommand 'nope'\n\n"
                 "Usage: tool [OPTIONS] <COMMAND>\n" +
                     more}));

TEST_F(ParserTest, NothingGivenShowsHelpAsAnError) {
  const ParseOutcome outcome = parse_words({});
  EXPECT_EQ(outcome.kind, ParseOutcome::Kind::usage_error);
  EXPECT_EQ(outcome.exit_code(), 2);
  EXPECT_TRUE(outcome.to_stderr());
  // The text is the ordinary help of the root; only the kind, and with it the stream and exit
  // code, differs from help that was asked for.
  EXPECT_EQ(outcome.text.plain(), render_help(tool(), "tool", false).plain());
}

// Whether a group was given nothing is judged by the words after its name. `--level 1 group` still
// shows the help, whereas `group --level 1` is an error about the missing subcommand.
TEST_F(ParserTest, AGroupWithNothingAfterItShowsItsHelpGlobalsBeforeItDoNotCount) {
  const Command root = tool();
  // The second argument is the command path as it appears in the usage line, so it has to include
  // the parent: "tool group".
  const std::string group_help =
      render_help(*root.find_subcommand("group"), "tool group", false).plain();
  for (const auto& words :
       {std::vector<std::string>{"group"}, std::vector<std::string>{"--level", "1", "group"}}) {
    const ParseOutcome outcome = parse_words(words);
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::usage_error);
    EXPECT_EQ(outcome.text.plain(), group_help);
  }
}

// Four ways of asking for the help of `run` must give the same text. None of them supplies the
// required <INPUT>, so help has to win over that check. It also ends the reading: the `--bogus`
// after `--help` is never reported. In `-qh` the h is found behind another flag.
TEST_F(ParserTest, HelpFlagsAndHelpCommand) {
  const Command root = tool();
  const std::string run_help = render_help(*root.find_subcommand("run"), "tool run", false).plain();
  for (const auto& words :
       {std::vector<std::string>{"run", "-h"}, std::vector<std::string>{"run", "--help", "--bogus"},
        std::vector<std::string>{"run", "-qh"}, std::vector<std::string>{"help", "run"}}) {
    const ParseOutcome outcome = parse_words(words);
    // The last word is printed on failure to tell which of the four lines went wrong.
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::help) << words.back();
    EXPECT_EQ(outcome.exit_code(), 0);
    EXPECT_FALSE(outcome.to_stderr());
    EXPECT_EQ(outcome.text.plain(), run_help);
  }
  const ParseOutcome two = parse_words({"group", "help", "two"});
  // The built-in help command works inside a group as well and resolves "two" there. The 38
  // characters compared reach just far enough to show the description and the full path "tool
  // group two".
  EXPECT_EQ(two.text.plain().substr(0, 38), "The second\n\nUsage: tool group two [OPT");
  const ParseOutcome own = parse_words({"help"});
  // Help for the root through `help` equals the rendering with `true`, unlike the help for an
  // empty command line, which equals the one with `false`.
  EXPECT_EQ(own.text.plain(), render_help(root, "tool", true).plain());
  const ParseOutcome help_help = parse_words({"help", "help"});
  // The built-in command describes itself; none of this text comes from the definition in `tool`.
  EXPECT_EQ(help_help.text.plain(),
            "Print this message or the help of the given subcommand(s)\n\n"
            "Usage: tool help [COMMAND]...\n\n"
            "Arguments:\n"
            "  [COMMAND]...  Print help for the subcommand(s)\n");
}

// A trailing slash or "/." is skipped, so "./bin/tool/" still gives "tool", and an extension is
// kept. An empty path, "/" and ".." have no name to offer, and "t\xff" is not valid UTF-8, so
// these return the fallback.
TEST_F(ParserTest, ProgramNameIsTheLastPathComponent) {
  EXPECT_EQ(program_name("/usr/local/bin/tool", "x"), "tool");
  EXPECT_EQ(program_name("tool.exe", "x"), "tool.exe");
  EXPECT_EQ(program_name("./bin/tool/", "x"), "tool");
  EXPECT_EQ(program_name("bin/tool/.", "x"), "tool");
  EXPECT_EQ(program_name("", "x"), "x");
  EXPECT_EQ(program_name("/", "x"), "x");
  EXPECT_EQ(program_name("..", "x"), "x");
  EXPECT_EQ(program_name("/bin/t\xff", "x"), "x");
  // The usage line follows the name the program was called by, "my-tool", although the definition
  // is named "tool".
  const ParseOutcome outcome = parse(tool(), {"./my-tool", "--bogus"});
  EXPECT_NE(outcome.text.plain().find("Usage: my-tool [OPTIONS] <COMMAND>"), std::string::npos);
}

TEST_F(ParserTest, ErrorsAreStyledStretchByStretch) {
  const ParseOutcome outcome = parse_words({"run", "in", "--cuont"});
  // Checks the terminal codes that the tables leave out by using `plain`. Each styled stretch ends
  // with its own reset, so no style leaks into the text after it: the quotes around the argument
  // stay plain, as do <N> and <INPUT>. Bold and a colour are written as two codes, as before
  // "error:".
  EXPECT_EQ(render(outcome.text, true),
            "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m--cuont\x1b[0m' found\n\n"
            "  \x1b[32mtip:\x1b[0m a similar argument exists: '\x1b[32m--count\x1b[0m'\n\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtool run\x1b[0m \x1b[1m--count\x1b[0m <N> <INPUT> "
            "[OUTPUT]\n\n"
            "For more information, try '\x1b[1m--help\x1b[0m'.\n");
}

// No command line is parsed here: the caller supplies the name and the message, and the result has
// the same layout as an error of the parser, with the usage line of the root.
TEST_F(ParserTest, RawUsageErrorCarriesTheTopUsageLine) {
  EXPECT_EQ(
      raw_usage_error(tool(), "tool", "a subcommand is required but one was not provided").plain(),
      "error: a subcommand is required but one was not provided\n\n"
      "Usage: tool [OPTIONS] <COMMAND>\n" +
          more);
}

}  // namespace
}  // namespace morvanta::cli::args
