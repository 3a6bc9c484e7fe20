#include "cli/runner.hpp"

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
#include "platform/standard_output.hpp"

namespace morvanta::cli {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Writes the completion script whole to standard output, or fails.
void print_completion(Shell shell) { print(completion_script(shell, cli_command())); }

// The commands that work inside a project and environment of the account.
boost::asio::awaitable<void> run_signed_in(const ApiClient& client, const Scope& scope,
                                           const Commands& command) {
  if (const auto* sources = std::get_if<SourcesCommands>(&command)) {
    co_await sources_command(client, scope, *sources);
    co_return;
  }
  if (const auto* events = std::get_if<EventsCommands>(&command)) {
    co_await events_command(client, scope, *events);
    co_return;
  }
  if (const auto* trigger = std::get_if<TriggerArgs>(&command)) {
    co_await trigger_command(client, scope, *trigger);
    co_return;
  }
  if (const auto* replay = std::get_if<ReplayArgs>(&command)) {
    co_await replay_command(client, scope, *replay);
    co_return;
  }
  std::visit(Overloaded{
                 [](const auto&) { throw Error("internal error: not a command of a project"); },
             },
             command);
  co_return;
}

}  // namespace

boost::asio::awaitable<void> run(Cli cli) {
  // Every command, completion included, fails on bad server settings before
  // it prints anything.
  ServerConfig config = server_config(cli.server);
  if (cli.api_url) config = server_config_with_api_url(std::move(config), *cli.api_url);

  if (const auto* completion = std::get_if<CompletionArgs>(&cli.command)) {
    print_completion(completion->shell);
  } else if (const auto* login = std::get_if<LoginArgs>(&cli.command)) {
    co_await login_command(std::move(config), !login->no_browser);
  } else if (std::holds_alternative<LogoutArgs>(cli.command)) {
    co_await logout_command(std::move(config));
  } else if (std::holds_alternative<WhoamiArgs>(cli.command)) {
    co_await whoami_command(std::move(config));
  } else if (auto* listen = std::get_if<ListenArgs>(&cli.command)) {
    co_await listen_command(std::move(config), std::move(*listen), std::move(cli.project),
                            std::move(cli.environment));
  } else {
    // Signed in first, so that nothing is sent without a token; then the
    // project and environment, from the command line alone.
    const ApiClient client =
        authed_client(co_await boost::asio::this_coro::executor, std::move(config));
    std::string environment = cli.environment.value_or("dev");
    const Scope scope = co_await resolve_scope(client, cli.project, std::move(environment));
    co_await run_signed_in(client, scope, cli.command);
  }
}

}  // namespace morvanta::cli
