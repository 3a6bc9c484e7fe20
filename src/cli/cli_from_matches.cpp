#include "cli/cli_from_matches.hpp"

#include <utility>

namespace morvanta::cli {
namespace {

using args::MatchedArg;
using args::Matches;

[[noreturn]] void missing(std::string_view id) {
  throw MatchesError("the following required argument was not provided: " + std::string(id));
}

std::optional<std::string> text(Matches& m, std::string_view id) {
  MatchedArg* arg = m.find(id);
  if (arg == nullptr || arg->values.empty()) return std::nullopt;
  return std::move(arg->values.front().text);
}

std::string required_text(Matches& m, std::string_view id) {
  std::optional<std::string> value = text(m, id);
  if (!value) missing(id);
  return std::move(*value);
}

std::vector<std::string> list(Matches& m, std::string_view id) {
  std::vector<std::string> out;
  if (MatchedArg* arg = m.find(id)) {
    out.reserve(arg->values.size());
    for (args::Value& value : arg->values) out.push_back(std::move(value.text));
  }
  return out;
}

// A flag that was not given holds no value: false.
bool flag(const Matches& m, std::string_view id) { return m.contains(id); }

const args::Value& required_value(const Matches& m, std::string_view id) {
  const MatchedArg* arg = m.find(id);
  if (arg == nullptr || arg->values.empty()) missing(id);
  return arg->values.front();
}

Matches& nested(Matches& m) {
  if (m.subcommand_name.empty() || m.nested() == nullptr) {
    throw MatchesError("a subcommand is required but one was not provided");
  }
  return *m.nested();
}

[[noreturn]] void unrecognized(std::string_view name) {
  throw MatchesError("the subcommand '" + std::string(name) + "' wasn't recognized");
}

ListenArgs listen(Matches& m) {
  ListenArgs out;
  out.target = text(m, "target");
  out.forward = list(m, "forward");
  out.sources = list(m, "sources");
  out.event_types = list(m, "event_types");
  out.new_ = flag(m, "new");
  out.plain = flag(m, "plain");
  return out;
}

CompletionArgs completion(Matches& m) {
  static constexpr Shell shells[] = {Shell::bash, Shell::elvish, Shell::fish, Shell::powershell,
                                     Shell::zsh};
  const std::size_t choice = required_value(m, "shell").choice;
  if (choice >= std::size(shells)) missing("shell");
  return CompletionArgs{.shell = shells[choice]};
}

EventsCommands events(Matches& parent) {
  Matches& m = nested(parent);
  const std::string& name = parent.subcommand_name;
  if (name == "list") {
    EventsListArgs out;
    out.source = text(m, "source");
    out.status = text(m, "status");
    out.event_type = text(m, "event_type");
    out.since = text(m, "since");
    out.limit = required_value(m, "limit").u64;
    out.json = flag(m, "json");
    return out;
  }
  if (name == "get") {
    EventsGetArgs out;
    out.id = required_text(m, "id");
    out.json = flag(m, "json");
    return out;
  }
  unrecognized(name);
}

SourcesCommands sources(Matches& parent) {
  Matches& m = nested(parent);
  const std::string& name = parent.subcommand_name;
  if (name == "list") return SourcesListArgs{.json = flag(m, "json")};
  if (name == "create") {
    SourcesCreateArgs out;
    out.name = required_text(m, "name");
    out.json = flag(m, "json");
    return out;
  }
  unrecognized(name);
}

ReplayArgs replay(Matches& m) {
  ReplayArgs out;
  out.event = text(m, "event");
  out.destination = text(m, "destination");
  out.statuses = list(m, "statuses");
  out.since = text(m, "since");
  out.sources = list(m, "sources");
  out.event_types = list(m, "event_types");
  if (const MatchedArg* rate = m.find("rate"); rate != nullptr && !rate->values.empty()) {
    out.rate = rate->values.front().i64;
  }
  out.yes = flag(m, "yes");
  return out;
}

TriggerArgs trigger(Matches& m) {
  TriggerArgs out;
  out.provider = text(m, "provider");
  out.event_type = text(m, "event_type");
  out.source = text(m, "source");
  out.sets = list(m, "sets");
  out.edit = flag(m, "edit");
  out.no_sign = flag(m, "no_sign");
  return out;
}

Commands command(Matches& top) {
  Matches& m = nested(top);
  const std::string& name = top.subcommand_name;
  if (name == "listen") return listen(m);
  if (name == "login") return LoginArgs{.no_browser = flag(m, "no_browser")};
  if (name == "logout") return LogoutArgs{};
  if (name == "whoami") return WhoamiArgs{};
  if (name == "completion") return completion(m);
  if (name == "events") return events(m);
  if (name == "sources") return sources(m);
  if (name == "replay") return replay(m);
  if (name == "trigger") return trigger(m);
  unrecognized(name);
}

}  // namespace

Cli cli_from_matches(args::Matches&& matches) {
  static constexpr ColorWhen colors[] = {ColorWhen::auto_, ColorWhen::always, ColorWhen::never};
  Cli cli;
  cli.server = required_text(matches, "server");
  cli.api_url = text(matches, "api_url");
  cli.project = text(matches, "project");
  cli.environment = text(matches, "environment");
  const std::size_t color = required_value(matches, "color").choice;
  if (color >= std::size(colors)) missing("color");
  cli.color = colors[color];
  cli.command = command(matches);
  return cli;
}

}  // namespace morvanta::cli
