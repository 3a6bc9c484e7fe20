#include "cli/runner.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "cli/completion.hpp"
#include "cli/definition.hpp"
#include "client/authed_client.hpp"
#include "client/scope.hpp"
#include "client/server_config.hpp"
#include "commands/events.hpp"
#include "commands/listen.hpp"
#include "commands/login.hpp"
#include "commands/replay.hpp"
#include "commands/sources.hpp"
#include "commands/trigger.hpp"
#include "platform/error.hpp"
#include "platform/overloaded.hpp"
#include "platform/standard_output.hpp"

namespace morvanta::cli {
namespace {

// Writes the completion script whole to standard output, or fails.
boost::asio::awaitable<void> completion_command(Shell shell) {
  print(completion_script(shell, cli_command()));
  co_return;
}

// A command that works inside a project and environment of the account:
// signed in first, so that nothing is sent without a token; then the
// project and environment, from the command line alone.
template <class Args, class Command>
boost::asio::awaitable<void> in_scope(ServerConfig config, std::optional<std::string> project,
                                      std::optional<std::string> environment, Args args,
                                      Command* command) {
  const ApiClient client =
      authed_client(co_await boost::asio::this_coro::executor, std::move(config));
  const Scope scope = co_await resolve_scope(client, project, environment.value_or("dev"));
  co_await command(client, scope, std::move(args));
}

}  // namespace

boost::asio::awaitable<void> run(Cli cli) {
  // Every command, completion included, fails on bad server settings before
  // it prints anything.
  ServerConfig config = server_config(cli.server);
  if (cli.api_url) config = server_config_with_api_url(std::move(config), *cli.api_url);

  // One overload per command and none for "any other": a new command does
  // not compile until it is wired here. Each overload only starts the
  // command's coroutine, which takes its arguments into its own frame.
  auto& project = cli.project;
  auto& environment = cli.environment;
  // The commands that work in a project's environment.
  const auto scoped = [&](auto& args, auto* command) {
    return in_scope(std::move(config), std::move(project), std::move(environment), std::move(args), command);
  };
  co_await std::visit(
      Overloaded{
          [&](CompletionArgs& args) { return completion_command(args.shell); },
          [&](LoginArgs& args) { return login_command(std::move(config), !args.no_browser); },
          [&](LogoutArgs&) { return logout_command(std::move(config)); },
          [&](WhoamiArgs&) { return whoami_command(std::move(config)); },
          [&](ListenArgs& args) {
            return listen_command(std::move(config), std::move(args), std::move(project),
                                  std::move(environment));
          },
          [&](SourcesCommands& args) { return scoped(args, &sources_command); },
          [&](EventsCommands& args) { return scoped(args, &events_command); },
          [&](TriggerArgs& args) { return scoped(args, &trigger_command); },
          [&](ReplayArgs& args) { return scoped(args, &replay_command); },
      },
      cli.command);
}

}  // namespace morvanta::cli
