/*
 * Checks the generated completion scripts as plain text; no shell is run. A small hand-built
 * definition is rendered once per shell, and a table of cases names exact fragments that the
 * script must hold or must not hold. Two further tests check that equal definitions give equal
 * scripts and walk the real command tree from cli_command(), looking for its names and values in
 * the output.
 */
#include "cli/completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/definition.hpp"

namespace morvanta::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

args::Arg option(std::string name, std::string help, bool value = true) {
  args::Arg arg;
  // The id takes a copy of the name before the next line moves the string away; in the other order
  // the id would be read from a moved-from string.
  arg.id = name;
  arg.long_name = std::move(name);
  arg.help = std::move(help);
  arg.action = value ? args::ArgAction::set : args::ArgAction::set_true;
  if (value) arg.value_name = "X";
  return arg;
}

// A small definition: a global enumerated option, a hidden one, a group of
// commands, a command with a hyphen in its name and an enumerated positional,
// and help texts that need quoting in every shell.
args::Command tool() {
  args::Command root;
  root.name = "tool";
  root.about = "A tool";
  root.version = "1.0";
  // Being global and enumerated, its values are expected under the nested commands too: the bash
  // case wants `fast slow` for tool, things, show and dry-run alike.
  args::Arg mode = option("mode", "How: fast or slow");
  mode.value_kind = args::ValueKind::choice;
  mode.possible_values = {"fast", "slow"};
  mode.global = true;
  // It takes a value but lists none, so the scripts must know it in order to skip the word after
  // it: PowerShell gets `$valueOptions['tool --secret'] = @()`.
  args::Arg secret = option("secret", "Not for everyone");
  secret.hidden = true;
  secret.global = true;
  root.args = {mode, secret};

  args::Command group;
  group.name = "things";
  group.about = "Work on things";
  group.subcommand_required = true;
  args::Command show;
  show.name = "show";
  // Apostrophe, dollar, backslash and backticks in one text: zsh closes and reopens the quotes,
  // PowerShell and elvish double the apostrophe, and fish escapes both the apostrophe and the
  // backslash.
  show.about = "It's $HOME \\ `here`";
  show.args = {option("json", "Print JSON", false)};
  group.subcommands = {show};

  args::Command run;
  // The hyphen stays in the word the user types but becomes an underscore in node names, hence
  // `tool__dry_run` in the expected texts.
  run.name = "dry-run";
  run.about = "Pretend";
  args::Arg kind;
  kind.id = "kind";
  kind.value_name = "KIND";
  kind.positional = true;
  kind.required = true;
  kind.value_kind = args::ValueKind::choice;
  kind.possible_values = {"a", "b"};
  args::Arg yes = option("yes", "Do not ask", false);
  yes.short_name = 'y';
  run.args = {kind, yes};

  root.subcommands = {group, run};
  // Comes after the whole tree is attached. The expected `help`, `-h` and `-V` are declared
  // nowhere above.
  args::finish_command(root);
  return root;
}

// Texts are matched literally, quotes and spacing included, so a change in the generator's layout
// fails here even if the shell would behave the same.
struct ShellCase {
  Shell shell;
  std::vector<std::string> has;      // texts the script must hold
  std::vector<std::string> has_not;  // texts it must not hold
};

class CompletionScript : public ::testing::TestWithParam<ShellCase> {};

TEST_P(CompletionScript, Holds) {
  const std::string script = completion_script(GetParam().shell, tool());
  // EXPECT rather than ASSERT, so one run reports every text that is off for a shell.
  for (const std::string& text : GetParam().has) EXPECT_THAT(script, HasSubstr(text));
  for (const std::string& text : GetParam().has_not) EXPECT_THAT(script, Not(HasSubstr(text)));
  EXPECT_EQ(script.back(), '\n');
}

// Adjacent literals without a comma form one expected text. A trailing number in a key is a
// position: `tool__dry_run 0` is the first positional after `tool dry-run`. The forbidden texts
// copy the form of an offered option, such as `opts='--secret`, because the bare name does appear
// where its value is stepped over.
INSTANTIATE_TEST_SUITE_P(
    Shells, CompletionScript,
    ::testing::Values(
        ShellCase{Shell::bash,
                  {"_tool() {\n", "complete -o nosort -F _tool tool 2>/dev/null ||\n",
                   // the hidden option's value is stepped over, the option never offered
                   "'--mode' | '--secret') skip=1 last=$word ;;",
                   "tool) opts='--mode -h --help -V --version' ;;",
                   "tool__things__show) opts='--json --mode -h --help' ;;",
                   "'tool things') node=tool__things npos=0 ;;",
                   "'tool dry-run') node=tool__dry_run npos=0 ;;",
                   // the built-in help command completes command names
                   "'tool__help things') node=tool__help__things npos=0 ;;",
                   "'tool 0') words='things dry-run help' ;;",
                   "'tool__dry_run 0') words='a b' ;;",
                   "tool | tool__things | tool__things__show | tool__dry_run) "
                   "words='fast slow' ;;"},
                  {"opts='--secret", " --secret "}},
        ShellCase{Shell::zsh,
                  {"#compdef tool\n", "compdef _tool tool\n",
                   "(tool) opts=('--mode:How: fast or slow' '-h:Print help' '--help:Print help' "
                   "'-V:Print version' '--version:Print version') ;;",
                   "'show:It'\\''s $HOME \\ `here`'", "('tool__dry_run 0') vals=('a' 'b') ;;"},
                  {"'--secret:"}},
        ShellCase{Shell::fish,
                  {"complete -c tool -f\n",
                   "complete -c tool -n '__tool_in tool' -l 'mode' -x -a 'fast\\\\t slow\\\\t' "
                   "-d 'How: fast or slow'\n",
                   "complete -c tool -n '__tool_at tool__things' -a 'show' "
                   "-d 'It\\'s $HOME \\\\ `here`'\n",
                   "complete -c tool -n '__tool_in tool__dry_run' -s 'y' -l 'yes' "
                   "-d 'Do not ask'\n",
                   "complete -c tool -n '__tool_at tool__dry_run 0' -a 'a\\\\t b\\\\t'\n",
                   "contains -- $word '--mode' '--secret'; and set skip 1"},
                  {"-l 'secret'"}},
        ShellCase{Shell::powershell,
                  {"Register-ArgumentCompleter -Native -CommandName 'tool' -ScriptBlock {",
                   "$valueOptions['tool --secret'] = @()",
                   "$valueOptions['tool --mode'] = @('fast', 'slow')",
                   "$commands['tool__things'] = @('show', 'It''s $HOME \\ `here`', 'help', ",
                   "$options['tool'] = @('--mode', 'How: fast or slow', '-h', 'Print help', "
                   "'--help', 'Print help', '-V', 'Print version', '--version', 'Print version')",
                   "$positionals['tool__dry_run 0'] = @('a', 'b')"},
                  {"'--secret', "}},
        ShellCase{Shell::elvish,
                  {"set edit:completion:arg-completer['tool'] = {|@words|",
                   "&'tool --secret'=[]", "&'tool --mode'=['fast' 'slow']",
                   "&'tool__things'=[['show' 'It''s $HOME \\ `here`'] ['help' ",
                   "&'tool__dry_run 0'=['a' 'b']"},
                  {"['--secret' "}}));

// Each side builds its own definition, so output that depended on addresses would show up as a
// difference.
TEST(CompletionScript, SameDefinitionSameScript) {
  for (Shell shell : {Shell::bash, Shell::elvish, Shell::fish, Shell::powershell, Shell::zsh}) {
    EXPECT_EQ(completion_script(shell, tool()), completion_script(shell, tool()));
  }
}

// Every command and every option that help lists is in every script.
TEST(CompletionScript, CoversTheWholeCommandLine) {
  const args::Command root = cli_command();
  for (Shell shell : {Shell::bash, Shell::elvish, Shell::fish, Shell::powershell, Shell::zsh}) {
    const std::string script = completion_script(shell, root);
    // Holds pointers into `root`, which stays unchanged while the loop runs. The visiting order
    // doesn't matter, as each check searches the whole script.
    std::vector<const args::Command*> todo = {&root};
    while (!todo.empty()) {
      const args::Command* cmd = todo.back();
      todo.pop_back();
      EXPECT_THAT(script, HasSubstr(cmd->name));
      for (const args::Arg& arg : cmd->args) {
        // Positionals aren't typed as `--name`; their possible values are still checked below.
        // Hidden options aren't exempt, as their names are needed to step over their values.
        if (!arg.positional) {
          EXPECT_THAT(script, HasSubstr(arg.long_name));
        }
        for (const std::string& value : arg.possible_values) EXPECT_THAT(script, HasSubstr(value));
      }
      for (const args::Command& sub : cmd->subcommands) todo.push_back(&sub);
    }
  }
}

}  // namespace
}  // namespace morvanta::cli
