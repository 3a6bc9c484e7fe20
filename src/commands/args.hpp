// The parsed command line as plain data: the global options and the chosen
// command with its arguments. Filled once from the parser's result and then
// moved whole into the command runner, which hands each flow its record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/style.hpp"

namespace morvanta {

enum class Shell : std::uint8_t { bash, elvish, fish, powershell, zsh };

// A value of a choice argument: its name on the command line and its meaning.
template <class T>
struct Choice {
  std::string_view name;
  T value;
};

// The values of `completion`'s SHELL and of --color, in the order the
// command line lists them: the definition takes its possible values from
// these tables and the matches are read back through them, by position.
inline constexpr Choice<Shell> shell_choices[] = {{"bash", Shell::bash},
                                                  {"elvish", Shell::elvish},
                                                  {"fish", Shell::fish},
                                                  {"powershell", Shell::powershell},
                                                  {"zsh", Shell::zsh}};
inline constexpr Choice<ColorWhen> color_choices[] = {
    {"auto", ColorWhen::auto_}, {"always", ColorWhen::always}, {"never", ColorWhen::never}};

// The names of a choice table, in order.
template <class T, std::size_t N>
std::vector<std::string> choice_names(const Choice<T> (&choices)[N]) {
  std::vector<std::string> names;
  for (const Choice<T>& choice : choices) names.emplace_back(choice.name);
  return names;
}

struct ListenArgs {
  std::optional<std::string> target;
  std::vector<std::string> forward;
  std::vector<std::string> sources;
  std::vector<std::string> event_types;
  bool new_ = false;  // --new
  bool plain = false;
};

struct LoginArgs {
  bool no_browser = false;
};

struct LogoutArgs {};
struct WhoamiArgs {};

struct CompletionArgs {
  Shell shell = Shell::bash;
};

struct EventsListArgs {
  std::optional<std::string> source;
  std::optional<std::string> status;
  std::optional<std::string> event_type;
  std::optional<std::string> since;
  std::uint64_t limit = 20;
  bool json = false;
};

struct EventsGetArgs {
  std::string id;
  bool json = false;
};

using EventsCommands = std::variant<EventsListArgs, EventsGetArgs>;

struct SourcesListArgs {
  bool json = false;
};

struct SourcesCreateArgs {
  std::string name;
  bool json = false;
};

using SourcesCommands = std::variant<SourcesListArgs, SourcesCreateArgs>;

struct ReplayArgs {
  std::optional<std::string> event;
  std::optional<std::string> destination;
  std::vector<std::string> statuses;
  std::optional<std::string> since;
  std::vector<std::string> sources;
  std::vector<std::string> event_types;
  std::optional<std::int64_t> rate;
  bool yes = false;
};

struct TriggerArgs {
  std::optional<std::string> provider;
  std::optional<std::string> event_type;
  std::optional<std::string> source;
  std::vector<std::string> sets;
  bool edit = false;
  bool no_sign = false;
};

// The nine commands, in the order the command line lists them. `events` and
// `sources` carry their nested command.
using Commands = std::variant<ListenArgs, LoginArgs, LogoutArgs, WhoamiArgs, CompletionArgs,
                              EventsCommands, SourcesCommands, ReplayArgs, TriggerArgs>;

struct Cli {
  std::string server;
  std::optional<std::string> api_url;
  std::optional<std::string> project;
  std::optional<std::string> environment;
  ColorWhen color = ColorWhen::auto_;
  Commands command;
};

}  // namespace morvanta
