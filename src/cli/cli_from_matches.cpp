/*
 * Turns parsed matches into the typed Cli record. The global options are read first from the top
 * level, then the subcommand name selects a function that fills that command's own record from the
 * nested matches. Texts are moved out, so each id can be read just once per level; choices and
 * numbers are read in place. Anything absent that the record needs ends in a MatchesError, which
 * leaves the matches partly emptied.
 */
#include "cli/cli_from_matches.hpp"

#include <initializer_list>
#include <utility>
#include <variant>

#include "cli/arg_ids.hpp"
#include "platform/overloaded.hpp"

namespace morvanta::cli {
namespace {

using args::MatchedArg;
using args::Matches;

[[noreturn]] void missing(std::string_view id) {
  throw MatchesError("the following required argument was not provided: " + std::string(id));
}

// Takes the first value and ignores further ones. The moved-from entry stays in the list, so a
// second read of the same id would still find a value, but with unspecified text.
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

// Keeps the values in their stored order; an id without a match gives an empty list, not an error.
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

// Returns a reference into the matches, so it must be used while they are alive. Callers pick the
// member that fits the argument: choice, u64 or i64.
const args::Value& required_value(const Matches& m, std::string_view id) {
  const MatchedArg* arg = m.find(id);
  if (arg == nullptr || arg->values.empty()) missing(id);
  return arg->values.front();
}

// Where a matched argument goes in a command's arguments: a required text,
// an optional one, a list or a flag.
using Field = std::variant<std::string*, std::optional<std::string>*, std::vector<std::string>*, bool*>;

// The pointer type of each output decides how its id is read: a std::string must have a value or
// this throws, while an optional, a list or a bool accepts absence. Changing a field's type in a
// record therefore changes whether its argument is required. Entries are read in the order listed.
void read(Matches& m, std::initializer_list<std::pair<std::string_view, Field>> fields) {
  for (const auto& entry : fields) {
    const std::string_view id = entry.first;
    std::visit(Overloaded{
                   [&](std::string* out) { *out = required_text(m, id); },
                   [&](std::optional<std::string>* out) { *out = text(m, id); },
                   [&](std::vector<std::string>* out) { *out = list(m, id); },
                   [&](bool* out) { *out = flag(m, id); },
               },
               entry.second);
  }
}

// Needs both the name and the nested matches, so callers can use either afterwards without
// checking again.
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
  read(m, {{arg_id::target, &out.target}, {arg_id::forward, &out.forward}, {arg_id::sources, &out.sources},
           {arg_id::event_types, &out.event_types}, {arg_id::new_, &out.new_}, {arg_id::plain, &out.plain}});
  return out;
}

CompletionArgs completion(Matches& m) {
  const std::size_t choice = required_value(m, arg_id::shell).choice;
  // The choice is an index into shell_choices, so it is checked before use. An index past the end
  // is reported as if the argument were missing.
  if (choice >= std::size(shell_choices)) missing(arg_id::shell);
  return CompletionArgs{.shell = shell_choices[choice].value};
}

EventsCommands events(Matches& parent) {
  Matches& m = nested(parent);
  // The name is held by the parent, while the arguments are in the nested matches.
  const std::string& name = parent.subcommand_name;
  if (name == "list") {
    EventsListArgs out;
    read(m, {{arg_id::source, &out.source}, {arg_id::status, &out.status}, {arg_id::event_type, &out.event_type},
             {arg_id::since, &out.since}});
    // The limit is a number with no Field alternative, so it is read apart; without a value this
    // throws.
    out.limit = required_value(m, arg_id::limit).u64;
    read(m, {{arg_id::json, &out.json}});
    return out;
  }
  if (name == "get") {
    EventsGetArgs out;
    read(m, {{arg_id::id, &out.id}, {arg_id::json, &out.json}});
    return out;
  }
  unrecognized(name);
}

SourcesCommands sources(Matches& parent) {
  Matches& m = nested(parent);
  const std::string& name = parent.subcommand_name;
  if (name == "list") return SourcesListArgs{.json = flag(m, arg_id::json)};
  if (name == "create") {
    SourcesCreateArgs out;
    read(m, {{arg_id::name, &out.name}, {arg_id::json, &out.json}});
    return out;
  }
  unrecognized(name);
}

ReplayArgs replay(Matches& m) {
  ReplayArgs out;
  read(m, {{arg_id::event, &out.event}, {arg_id::destination, &out.destination}, {arg_id::statuses, &out.statuses},
           {arg_id::since, &out.since}, {arg_id::sources, &out.sources}, {arg_id::event_types, &out.event_types}});
  // The rate stays unset when not given, which keeps it distinct from an explicit 0.
  if (const MatchedArg* rate = m.find(arg_id::rate); rate != nullptr && !rate->values.empty()) {
    out.rate = rate->values.front().i64;
  }
  read(m, {{arg_id::yes, &out.yes}});
  return out;
}

TriggerArgs trigger(Matches& m) {
  TriggerArgs out;
  read(m, {{arg_id::provider, &out.provider}, {arg_id::event_type, &out.event_type}, {arg_id::source, &out.source},
           {arg_id::sets, &out.sets}, {arg_id::edit, &out.edit}, {arg_id::no_sign, &out.no_sign}});
  return out;
}

// The names compared here must match the definition's; a command without a branch ends as
// unrecognized.
Commands command(Matches& top) {
  Matches& m = nested(top);
  const std::string& name = top.subcommand_name;
  if (name == "listen") return listen(m);
  if (name == "login") return LoginArgs{.no_browser = flag(m, arg_id::no_browser)};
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
  Cli cli;
  // The server comes first, so wholly empty matches are reported as lacking the server. Global
  // options are read at this level only, so one typed after a subcommand must already be present
  // here.
  cli.server = required_text(matches, arg_id::server);
  cli.api_url = text(matches, arg_id::api_url);
  cli.project = text(matches, arg_id::project);
  cli.environment = text(matches, arg_id::environment);
  const std::size_t color = required_value(matches, arg_id::color).choice;
  if (color >= std::size(color_choices)) missing(arg_id::color);
  cli.color = color_choices[color].value;
  cli.command = command(matches);
  return cli;
}

}  // namespace morvanta::cli
