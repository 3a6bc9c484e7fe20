/*
 * Builds the `morvanta` command line as a tree of args::Command values. A small function per
 * command returns its node by value; cli_command() gathers them under the root, adds the global
 * options and has args::finish_command complete the tree. Nothing is parsed or run here, and each
 * call builds a fresh tree. Arguments are identified by the arg_id constants, while rules between
 * them name ids as plain strings, so the two must be kept in step.
 */
#include "cli/definition.hpp"

#include <string>
#include <utility>

#include "cli/arg_ids.hpp"
#include "cli/args/builders.hpp"
#include "commands/args.hpp"

namespace morvanta::cli {
namespace {

using args::Arg;
using args::Command;
using args::ValueKind;
using args::command;
using args::flag;
using args::list_option;
using args::option;
using args::positional;

// A command that only groups nested commands, one of which must be given.
Command group(std::string name, std::string about, std::vector<Command> subcommands) {
  Command cmd = command(std::move(name), std::move(about));
  cmd.subcommands = std::move(subcommands);
  // The root is built through this function too, so both settings hold for plain `morvanta` as
  // well as for `events` and `sources`.
  cmd.subcommand_required = true;
  cmd.help_when_empty = true;
  return cmd;
}

// Takes the argument by value and hands it back, so it can wrap a builder call in place.
// `env_name` replaces the one the argument held.
Arg global(Arg arg, std::string env_name) {
  arg.global = true;
  arg.env_name = std::move(env_name);
  return arg;
}

// Replaces the list of conflicts instead of adding to it: wrapping an argument twice would keep
// only the last ids. These are argument ids, not option spellings.
Arg conflicting(Arg arg, std::vector<std::string> ids) {
  arg.conflicts = std::move(ids);
  return arg;
}

// Shared by the commands under `events` and `sources`, so that `--json` has the same id and
// wording in each.
Arg json_flag() { return flag(arg_id::json, "json", "Print the API's JSON"); }

// Covers two ways of working: TARGET and `--new` belong to the one without an account, so both
// conflict with `--forward`. TARGET isn't marked required, because `morvanta listen` may also run
// on the targets saved earlier. `--plain` goes with either.
Command listen() {
  Command cmd = command(
      "listen", "Forward events to a local server",
      {
          conflicting(positional(arg_id::target, "TARGET",
                                 "Without an account: where to forward, a port (3000), "
                                 "host:port, or an http(s) URL"),
                      {"forward"}),
          list_option(arg_id::forward, "forward", "URL[,source=S][,event-type=T]",
                      "Where to forward your events: a port, host:port or http(s) URL, "
                      "optionally only for some, e.g. 3000,source=stripe,event-type=invoice.paid. "
                      "Repeat for several; saved in .morvanta.json for the next `morvanta listen`"),
          list_option(arg_id::sources, "source", "SOURCE",
                      "Only this source (ID or name), for targets that name none; repeat for "
                      "several"),
          list_option(arg_id::event_types, "event-type", "TYPE",
                      "Only events of this type, for targets that name none; repeat for several"),
          conflicting(flag(arg_id::new_, "new",
                           "Without an account: ask for a new URL instead of resuming the saved "
                           "one"),
                      {"forward"}),
          flag(arg_id::plain, "plain", "One line per event instead of the full-screen view"),
      });
  // Opens with the same sentence as the short text above; change the two together.
  cmd.long_about =
      "Forward events to a local server.\n"
      "\n"
      "With --forward, events from your sources reach your own CLI destination and are forwarded "
      "as they arrive (sign in first with `morvanta login`). With only a port, no account is "
      "needed: a temporary URL that expires in a day, with a live page; sign up to keep it.";
  return cmd;
}

Command login() {
  return command("login", "Sign in to your Morvanta account in the browser",
                 {flag(arg_id::no_browser, "no-browser", "Print the link instead of opening a browser")});
}

Command logout() { return command("logout", "Sign out on this machine"); }

Command whoami() { return command("whoami", "Show who you are signed in as"); }

Command completion() {
  Arg shell = positional(arg_id::shell, "SHELL", "bash, zsh, fish, powershell or elvish");
  shell.required = true;
  shell.value_kind = ValueKind::choice;
  // The accepted names come from the shell_choices table, and the completion scripts offer them
  // too. The help text above spells them by hand, so a shell added to the table needs an edit
  // there as well.
  shell.possible_values = choice_names(shell_choices);
  return command("completion",
                 "Print a shell completion script, e.g. `morvanta completion bash > "
                 "~/.local/share/bash-completion/completions/morvanta`",
                 {std::move(shell)});
}

Command events() {
  // Built ahead of the tree because it needs fields that are set after the builder call. The
  // default is written as text, though the value is declared as a number.
  Arg limit = option(arg_id::limit, "limit", "LIMIT", "How many");
  limit.value_kind = ValueKind::u64;
  limit.default_value = "20";
  Arg id = positional(arg_id::id, "ID", "The event (`evt_` ID)");
  id.required = true;
  // The filters of `list` are single-valued, under ids such as arg_id::source. `listen` and
  // `replay` spell theirs `--source` as well, but as a repeatable option under arg_id::sources, so
  // code reading the arguments must use the id that belongs to its command.
  return group(
      "events", "List and inspect stored events",
      {
          command(
              "list", "The newest events first",
              {
                  option(arg_id::source, "source", "SOURCE", "Only this source (ID or name)"),
                  option(arg_id::status, "status", "STATUS", "received, pending, delivered or failed"),
                  option(arg_id::event_type, "event-type", "TYPE", "Only events of this type"),
                  option(arg_id::since, "since", "SINCE", "Received this recently, e.g. 30m, 24h, 7d"),
                  std::move(limit),
                  json_flag(),
              }),
          command("get", "One event: headers, body and every delivery attempt",
                  {std::move(id), json_flag()}),
      });
}

Command sources() {
  Arg name = positional(arg_id::name, "NAME", "");
  // Set by hand, as the builder call says nothing about it; the optional TARGET of `listen` is
  // built by the same positional().
  name.required = true;
  return group(
      "sources", "List and create sources",
      {
          command("list", "Every source in the environment, with the URL providers send to",
                  {json_flag()}),
          command("create", "A new source that accepts POSTs, with no signature check",
                  {std::move(name), json_flag()}),
      });
}

// EVENT decides the mode: with it a single event is replayed, without it a bulk job. It therefore
// stays optional, and the bulk filters and `--rate` conflict with it, so `replay evt_... --since
// 24h` breaks a rule. `--destination` has no such conflict and serves both modes.
Command replay() {
  // Must match the id of the EVENT positional below. Each use gets its own copy, as conflicting()
  // takes the list by value.
  const std::vector<std::string> with_event = {"event"};
  Arg rate = conflicting(
      option(arg_id::rate, "rate", "RATE", "Bulk: replays started per second, 1 to 100 (default 10)"),
      with_event);
  // Only the number kind is declared. The range and the default of 10 stand in the help text
  // alone: unlike `--limit`, no default_value is set, so this definition supplies no number when
  // `--rate` is left out.
  rate.value_kind = ValueKind::i64;
  Arg yes = flag(arg_id::yes, "yes", "Bulk: start without asking");
  // A short name has to differ from `-h`, which is present at every level.
  yes.short_name = 'y';
  Command cmd = command(
      "replay", "Deliver an event again, or every event that matches",
      {
          positional(arg_id::event, "EVENT", "The event (`evt_` ID)"),
          option(arg_id::destination, "destination", "DESTINATION",
                 "Where to: a destination's ID or name"),
          conflicting(list_option(arg_id::statuses, "status", "STATUS",
                                  "Bulk: events with an original delivery in this state: failed, "
                                  "delivered or pending"),
                      with_event),
          conflicting(option(arg_id::since, "since", "SINCE",
                             "Bulk: events received this recently, e.g. 30m, 24h, 7d. Default 24h"),
                      with_event),
          conflicting(list_option(arg_id::sources, "source", "SOURCE",
                                  "Bulk: only this source (ID or name); repeat for several"),
                      with_event),
          conflicting(list_option(arg_id::event_types, "event-type", "TYPE",
                                  "Bulk: only events of this type; repeat for several"),
                      with_event),
          std::move(rate),
          std::move(yes),
      });
  cmd.long_about =
      "Deliver an event again, or every event that matches.\n"
      "\n"
      "With an event ID, it goes to its original destinations (or --destination). Without one, a "
      "bulk job replays what matches the filters, after you confirm the count.";
  cmd.after_help =
      "Examples:\n"
      "  morvanta replay evt_01k6zv3f8ve8tb5m6bq6bnqh0r\n"
      "  morvanta replay --status failed --since 24h";
  return cmd;
}

// Both positionals are optional, since running without arguments lists the samples.
Command trigger() {
  Arg provider = positional(arg_id::provider, "PROVIDER", "The provider, e.g. stripe or github");
  // Rules out a provider on its own: `trigger` and `trigger stripe payment_intent.succeeded` are
  // complete, `trigger stripe` is not. The id has an underscore, whereas options elsewhere are
  // spelled `--event-type`.
  provider.requires_ids = {"event_type"};
  Command cmd = command(
      "trigger", "Send a provider's sample event to one of your sources",
      {
          std::move(provider),
          positional(arg_id::event_type, "EVENT_TYPE", "The event type, e.g. payment_intent.succeeded"),
          option(arg_id::source, "source", "SOURCE",
                 "The source to send to (ID or name); needed when there are several"),
          list_option(arg_id::sets, "set", "PATH=VALUE",
                      "Change a field first: path=value, e.g. data.object.amount=500; repeat for "
                      "several"),
          flag(arg_id::edit, "edit", "Open the payload in $EDITOR before sending"),
          flag(arg_id::no_sign, "no-sign", "Send it without a signature"),
      });
  cmd.long_about =
      "Send a provider's sample event to one of your sources.\n"
      "\n"
      "It is signed with the source's secret, as the provider would. Run without arguments to "
      "list the samples.";
  cmd.after_help =
      "Examples:\n"
      "  morvanta trigger stripe payment_intent.succeeded\n"
      "  morvanta trigger github push --set ref=refs/heads/main --edit";
  return cmd;
}

}  // namespace

// The global options come first, as some need fields beyond what the builders take; then the root
// is assembled, and finishing comes last.
args::Command cli_command() {
  Arg server =
      global(option(arg_id::server, "server", "SERVER", "The Morvanta server to use"), "MORVANTA_SERVER");
  server.default_value = std::string(default_server_url);
  Arg api_url = global(option(arg_id::api_url, "api-url", "API_URL",
                              "The API's base URL, when it isn't the server's (local development)"),
                       "MORVANTA_API_URL");
  // Keeps it out of the completion offers, while the scripts still step over its value.
  api_url.hidden = true;
  Arg color = global(option(arg_id::color, "color", "WHEN",
                            "Colour the output: auto (a terminal, unless NO_COLOR is set), always "
                            "or never"),
                     "");
  color.value_kind = ValueKind::choice;
  color.possible_values = choice_names(color_choices);
  // Has to be one of the names in color_choices, or the default would be a value that the option
  // doesn't list.
  color.default_value = "auto";

  // The order of this list carries over into the completion scripts, which offer commands as they
  // are defined.
  Command root = group("morvanta", "Receive webhooks on your machine through Morvanta",
                       {listen(), login(), logout(), whoami(), completion(), events(), sources(),
                        replay(), trigger()});
  root.version = std::string(program_version);
  // Declared once on the root: being global, these are completed at every level, so the commands
  // above don't repeat them. `--env` is stored under arg_id::environment, not under its spelling.
  root.args = {
      std::move(server),
      std::move(api_url),
      global(option(arg_id::project, "project", "PROJECT",
                    "The project (ID or name); needed when you have more than one"),
             "MORVANTA_PROJECT"),
      global(option(arg_id::environment, "env", "ENVIRONMENT",
                    "The environment: dev (the default), staging or production"),
             "MORVANTA_ENV"),
      std::move(color),
  };
  // Needs the complete tree, so any new command or global option has to be attached before this
  // call.
  args::finish_command(root);
  return root;
}

}  // namespace morvanta::cli
