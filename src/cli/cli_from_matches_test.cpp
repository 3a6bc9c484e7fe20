/*
 * Tests the conversion from parsed words to the Cli record by running the real definition and
 * parser first, so a case fails if any of the three changes behaviour. The table pairs command
 * lines with checks on the record; separate tests cover environment variables, matches altered by
 * hand to reach the errors, and the definition's list of commands. The fixture clears the
 * variables around each of its tests, because the parser reads the process environment and a
 * leftover value would replace a default.
 */
#include "cli/cli_from_matches.hpp"

#include <cstdint>
#include <cstdlib>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/args/parser.hpp"
#include "cli/definition.hpp"

namespace morvanta::cli {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A variable added to the definition for a global option belongs here too, or its value in the
// calling shell could change the results.
constexpr const char* variables[] = {"MORVANTA_SERVER", "MORVANTA_API_URL", "MORVANTA_PROJECT",
                                     "MORVANTA_ENV"};

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : variables) unsetenv(name);
  }
  // Clears again, so values set inside a test do not reach the ones that run after it.
  void TearDown() override { SetUp(); }

  // The parser expects the program's name as the first word, so it is put in front and the cases
  // list only what follows it.
  static args::ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "morvanta");
    return args::parse(cli_command(), words);
  }

  // Returns a value, so it cannot use ASSERT_EQ, which needs a void function. A failed parse is
  // recorded along with the parser's text, and the conversion still runs on whatever matches there
  // are.
  static Cli cli_of(std::vector<std::string> words) {
    args::ParseOutcome outcome = parse_words(std::move(words));
    EXPECT_EQ(outcome.kind, args::ParseOutcome::Kind::matched) << outcome.text.plain();
    return cli_from_matches(std::move(outcome.matches));
  }
};

// One command line, without the program's name, and the expectations on its result. The check
// picks the command's record with std::get, which throws if another command was chosen, and that
// fails the test.
struct CliCase {
  std::vector<std::string> words;
  std::function<void(const Cli&)> check;
};

class CliConversionTest : public CliTest, public testing::WithParamInterface<CliCase> {};

// The parameter is const, so its words are copied into the parser's list and the case stays
// intact.
TEST_P(CliConversionTest, Converts) { GetParam().check(cli_of(GetParam().words)); }

INSTANTIATE_TEST_SUITE_P(
    Commands, CliConversionTest,
    testing::Values(
        CliCase{{"listen"},
                [](const Cli& cli) {
                  // The server is required text, yet no word gives it: the default from the
                  // definition fills it, and without that default the conversion would throw.
                  EXPECT_EQ(cli.server, default_server_url);
                  EXPECT_FALSE(cli.api_url);
                  EXPECT_FALSE(cli.project);
                  EXPECT_FALSE(cli.environment);
                  EXPECT_EQ(cli.color, ColorWhen::auto_);
                  const auto& a = std::get<ListenArgs>(cli.command);
                  EXPECT_FALSE(a.target);
                  // Lists show absence by being empty, flags by being false, and the target by
                  // holding no value.
                  EXPECT_TRUE(a.forward.empty() && a.sources.empty() && a.event_types.empty());
                  EXPECT_FALSE(a.new_ || a.plain);
                }},
        CliCase{{"listen", "--forward", "3000,source=stripe,event-type=invoice.paid", "--forward",
                 "8080", "--source", "a", "--event-type", "t", "--plain", "--project", "p"},
                [](const Cli& cli) {
                  const auto& a = std::get<ListenArgs>(cli.command);
                  // Commas inside a forward value do not split it. Two uses of the option give two
                  // entries, in the order typed, each still unparsed text.
                  EXPECT_EQ(a.forward, (std::vector<std::string>{
                                           "3000,source=stripe,event-type=invoice.paid", "8080"}));
                  EXPECT_EQ(a.sources, std::vector<std::string>{"a"});
                  EXPECT_EQ(a.event_types, std::vector<std::string>{"t"});
                  EXPECT_TRUE(a.plain);
                  EXPECT_EQ(cli.project, "p");
                }},
        CliCase{{"listen", "3000", "--new"},
                [](const Cli& cli) {
                  const auto& a = std::get<ListenArgs>(cli.command);
                  // The bare word fills the target, and the flag after it takes no value.
                  EXPECT_EQ(a.target, "3000");
                  EXPECT_TRUE(a.new_);
                }},
        CliCase{{"login", "--no-browser"},
                [](const Cli& cli) { EXPECT_TRUE(std::get<LoginArgs>(cli.command).no_browser); }},
        CliCase{{"login"},
                [](const Cli& cli) { EXPECT_FALSE(std::get<LoginArgs>(cli.command).no_browser); }},
        CliCase{
            {"logout"},
            [](const Cli& cli) { EXPECT_TRUE(std::holds_alternative<LogoutArgs>(cli.command)); }},
        CliCase{{"--color", "never", "whoami", "--api-url", "http://localhost:4000"},
                [](const Cli& cli) {
                  // A global option is accepted on either side of the command name: the color
                  // comes before it here, the API URL after it.
                  EXPECT_TRUE(std::holds_alternative<WhoamiArgs>(cli.command));
                  EXPECT_EQ(cli.color, ColorWhen::never);
                  EXPECT_EQ(cli.api_url, "http://localhost:4000");
                }},
        CliCase{{"completion", "powershell", "--color=always"},
                [](const Cli& cli) {
                  // The shell's name arrives as an index into shell_choices, so this also checks
                  // that the table's order agrees with the definition's possible values.
                  EXPECT_EQ(std::get<CompletionArgs>(cli.command).shell, Shell::powershell);
                  EXPECT_EQ(cli.color, ColorWhen::always);
                }},
        CliCase{{"--project", "a", "whoami", "--project", "b"},
                [](const Cli& cli) { EXPECT_EQ(cli.project, "b"); }},
        CliCase{{"whoami", "--project", "acme"},
                [](const Cli& cli) { EXPECT_EQ(cli.project, "acme"); }},
        // a value that happens to name a command is still the option's value
        CliCase{{"--project", "events", "--env", "help", "whoami"},
                [](const Cli& cli) {
                  EXPECT_EQ(cli.project, "events");
                  EXPECT_EQ(cli.environment, "help");
                  EXPECT_TRUE(std::holds_alternative<WhoamiArgs>(cli.command));
                }},
        CliCase{{"events", "--project", "list", "get", "evt_1"},
                [](const Cli& cli) {
                  // The word "list" is also a subcommand of events, but here it belongs to the
                  // option before it, so the walk goes on and "get" is the command chosen.
                  EXPECT_EQ(cli.project, "list");
                  EXPECT_EQ(std::get<EventsGetArgs>(std::get<EventsCommands>(cli.command)).id,
                            "evt_1");
                }},
        // deeper wins across two nested levels
        CliCase{{"--env", "a", "events", "--env", "b", "list", "--env", "c"},
                [](const Cli& cli) { EXPECT_EQ(cli.environment, "c"); }},
        CliCase{{"--env", "a", "events", "list"},
                [](const Cli& cli) { EXPECT_EQ(cli.environment, "a"); }},
        CliCase{{"events", "list"},
                [](const Cli& cli) {
                  const auto& a = std::get<EventsListArgs>(std::get<EventsCommands>(cli.command));
                  // The limit comes from the definition's default. The conversion requires a
                  // value, so removing that default would make this command line throw.
                  EXPECT_EQ(a.limit, 20u);
                  EXPECT_FALSE(a.source || a.status || a.event_type || a.since || a.json);
                }},
        CliCase{{"events", "list", "--limit", "+5", "--status", "bogus", "--json", "--env", "x"},
                [](const Cli& cli) {
                  const auto& a = std::get<EventsListArgs>(std::get<EventsCommands>(cli.command));
                  // A leading plus sign is accepted in the number.
                  EXPECT_EQ(a.limit, 5u);
                  // The status is carried as plain text, and an unknown one is not refused at this
                  // stage.
                  EXPECT_EQ(a.status, "bogus");
                  EXPECT_TRUE(a.json);
                  EXPECT_EQ(cli.environment, "x");
                }},
        CliCase{{"events", "get", "evt_1", "--json"},
                [](const Cli& cli) {
                  const auto& a = std::get<EventsGetArgs>(std::get<EventsCommands>(cli.command));
                  EXPECT_EQ(a.id, "evt_1");
                  EXPECT_TRUE(a.json);
                }},
        CliCase{{"sources", "list"},
                [](const Cli& cli) {
                  EXPECT_FALSE(
                      std::get<SourcesListArgs>(std::get<SourcesCommands>(cli.command)).json);
                }},
        CliCase{{"sources", "create", "my source"},
                [](const Cli& cli) {
                  // The space is part of a single word, so the name is kept whole.
                  EXPECT_EQ(
                      std::get<SourcesCreateArgs>(std::get<SourcesCommands>(cli.command)).name,
                      "my source");
                }},
        CliCase{{"replay", "evt_1", "-y", "--destination", "d"},
                [](const Cli& cli) {
                  const auto& a = std::get<ReplayArgs>(cli.command);
                  EXPECT_EQ(a.event, "evt_1");
                  EXPECT_TRUE(a.yes);
                  EXPECT_EQ(a.destination, "d");
                  // No rate was given, so the optional is empty; an explicit 0 is a separate case
                  // below.
                  EXPECT_FALSE(a.rate);
                  EXPECT_FALSE(a.since);
                }},
        CliCase{{"replay", "--status", "failed", "--status", "pending", "--source", "a", "--source",
                 "b", "--rate=-3", "--since", "1h", "--event-type", "t"},
                [](const Cli& cli) {
                  const auto& a = std::get<ReplayArgs>(cli.command);
                  // Repeated options build a list in the order typed: "failed" before "pending".
                  // No event id is given here, and the command is still accepted.
                  EXPECT_EQ(a.statuses, (std::vector<std::string>{"failed", "pending"}));
                  EXPECT_EQ(a.sources, (std::vector<std::string>{"a", "b"}));
                  EXPECT_EQ(a.event_types, std::vector<std::string>{"t"});
                  // The value is attached with an equals sign, so its dash is not at the start of
                  // a word. A negative rate passes through unchanged; neither the parser nor the
                  // conversion limits it to positive numbers.
                  EXPECT_EQ(a.rate, -3);
                  EXPECT_EQ(a.since, "1h");
                }},
        CliCase{{"events", "list", "--limit", "0"},
                [](const Cli& cli) {
                  // Zero is kept as given and does not fall back to the default of 20.
                  EXPECT_EQ(std::get<EventsListArgs>(std::get<EventsCommands>(cli.command)).limit,
                            0u);
                }},
        CliCase{{"events", "list", "--limit", "18446744073709551615"},
                [](const Cli& cli) {
                  // This is 2 to the power 64 minus 1, the largest value an unsigned 64-bit number
                  // holds, so it must survive without passing through a signed type.
                  EXPECT_EQ(std::get<EventsListArgs>(std::get<EventsCommands>(cli.command)).limit,
                            UINT64_MAX);
                }},
        CliCase{{"listen", "3000", "--source", "stripe"},
                [](const Cli& cli) {
                  const auto& a = std::get<ListenArgs>(cli.command);
                  // A target and a source filter can be given together; neither displaces the
                  // other.
                  EXPECT_EQ(a.target, "3000");
                  EXPECT_EQ(a.sources, std::vector<std::string>{"stripe"});
                }},
        CliCase{{"replay", "--rate", "0"},
                [](const Cli& cli) { EXPECT_EQ(std::get<ReplayArgs>(cli.command).rate, 0); }},
        CliCase{{"replay", "--rate", "1000"},
                [](const Cli& cli) { EXPECT_EQ(std::get<ReplayArgs>(cli.command).rate, 1000); }},
        CliCase{{"trigger"},
                [](const Cli& cli) {
                  const auto& a = std::get<TriggerArgs>(cli.command);
                  // The provider and the event type may both be left out without an error from the
                  // parser or the conversion.
                  EXPECT_FALSE(a.provider || a.event_type || a.source);
                }},
        CliCase{{"trigger", "stripe", "payment_intent.succeeded", "--set", "a=1", "--set", "b=2",
                 "--edit", "--no-sign", "--source", "s"},
                [](const Cli& cli) {
                  const auto& a = std::get<TriggerArgs>(cli.command);
                  // Bare words fill the positionals in order: the first is the provider, the
                  // second the event type.
                  EXPECT_EQ(a.provider, "stripe");
                  EXPECT_EQ(a.event_type, "payment_intent.succeeded");
                  // Each pair stays one text; it is not split at the equals sign here.
                  EXPECT_EQ(a.sets, (std::vector<std::string>{"a=1", "b=2"}));
                  EXPECT_TRUE(a.edit && a.no_sign);
                  EXPECT_EQ(a.source, "s");
                }}));

// Variables stand in for options that were not typed. The server's value is deliberately no URL:
// it reaches the record as it is, so neither the parser nor the conversion checks its form.
TEST_F(CliTest, EnvironmentVariablesFillTheGlobals) {
  setenv("MORVANTA_SERVER", "not a url", 1);
  setenv("MORVANTA_API_URL", "http://api", 1);
  setenv("MORVANTA_PROJECT", "proj", 1);
  setenv("MORVANTA_ENV", "staging", 1);
  Cli cli = cli_of({"whoami"});
  EXPECT_EQ(cli.server, "not a url");
  EXPECT_EQ(cli.api_url, "http://api");
  EXPECT_EQ(cli.project, "proj");
  EXPECT_EQ(cli.environment, "staging");
  // The variable still holds "staging", so this shows that a typed option wins over it, even when
  // it follows the command.
  cli = cli_of({"whoami", "--env", "production"});
  EXPECT_EQ(cli.environment, "production");
}

TEST_F(CliTest, MissingValuesAreReported) {
  // Nothing was parsed, so not even defaults are present, and the first required value read is the
  // one named in the message.
  args::Matches empty;
  EXPECT_THAT([&] { (void)cli_from_matches(std::move(empty)); },
              ThrowsMessage<MatchesError>(
                  StrEq("the following required argument was not provided: server")));

  // Starts from a good parse and changes only the name. The globals and the nested matches are
  // still there, so the conversion gets as far as choosing the command before it fails.
  args::ParseOutcome outcome = parse_words({"whoami"});
  ASSERT_EQ(outcome.kind, args::ParseOutcome::Kind::matched);
  outcome.matches.subcommand_name = "bogus";
  EXPECT_THAT([&] { (void)cli_from_matches(std::move(outcome.matches)); },
              ThrowsMessage<MatchesError>(StrEq("the subcommand 'bogus' wasn't recognized")));

  outcome = parse_words({"whoami"});
  // The empty name alone is enough for this error; clearing the nested matches as well gives the
  // state of a line with no subcommand at all.
  outcome.matches.subcommand_name.clear();
  outcome.matches.subcommand.clear();
  EXPECT_THAT(
      [&] { (void)cli_from_matches(std::move(outcome.matches)); },
      ThrowsMessage<MatchesError>(StrEq("a subcommand is required but one was not provided")));
}

// The comparison is exact, so adding, removing or moving a command means changing this list too.
TEST(Definition, EveryCommandInOrderWithHelpLast) {
  const args::Command root = cli_command();
  std::vector<std::string> names;
  for (const args::Command& sub : root.subcommands) names.push_back(sub.name);
  EXPECT_EQ(names, (std::vector<std::string>{"listen", "login", "logout", "whoami", "completion",
                                             "events", "sources", "replay", "trigger", "help"}));
  // Pinned to the literal text, so a version change must be made here as well.
  EXPECT_EQ(root.version, "0.2.0");
  const args::Command& events = *root.find_subcommand("events");
  // Each command accepts the global options, hidden --api-url included.
  const args::Arg* api_url = events.find_subcommand("list")->find_long("api-url");
  // Stops the test on null, because the next line reads through the pointer.
  ASSERT_NE(api_url, nullptr);
  EXPECT_TRUE(api_url->hidden && api_url->global && api_url->propagated);
}

}  // namespace
}  // namespace morvanta::cli
