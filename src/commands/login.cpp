#include "commands/login.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>

#include "client/api_client.hpp"
#include "client/authed_client.hpp"
#include "client/credential_store.hpp"
#include "client/device_login.hpp"
#include "platform/error.hpp"
#include "platform/standard_output.hpp"
#include "platform/style.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

}  // namespace

asio::awaitable<void> login_command(ServerConfig config, bool open_browser) {
  co_await device_login(std::move(config), open_browser);
}

asio::awaitable<void> logout_command(ServerConfig config) {
  const CredentialStore store = require_credential_store();
  const std::string key(trim_url(config.server));
  std::optional<std::string> token = credential_get(store, key);
  if (!token) {
    print("You are not signed in.\n");
    co_return;
  }
  const ApiClient client(co_await asio::this_coro::executor, std::move(config), std::move(token));
  std::optional<Error> failure;
  try {
    co_await api_send_no_body(client, "DELETE", "/api/session");
  } catch (Error& e) {
    // A session the service no longer knows is as good as ended.
    if (api_error_status(e) != 401) failure = std::move(e);
  }
  if (failure) throw std::move(*failure).context("could not end the session on the server");
  try {
    credential_delete(store, key);
  } catch (Error& e) {
    // The token left behind is of no use any more: say that it is still there.
    throw std::move(e).context(
        "the session has ended on the server, but its token could not be removed");
  }
  print("Signed out.\n");
}

asio::awaitable<void> whoami_command(ServerConfig config) {
  const ApiClient client = authed_client(co_await asio::this_coro::executor, std::move(config));
  const records::Session session = co_await api_get_json<records::Session>(client, "/api/session");
  print(whoami_text(session));
}

std::string whoami_text(const records::Session& session) {
  std::string out = safe_format("{}\n", session.user.email);
  for (const auto& org : session.organizations) {
    out += safe_format("{} ({})\n", org.name, org.role);
    for (const auto& project : org.projects) {
      std::string kinds;
      for (const auto& env : project.environments) {
        if (!kinds.empty()) kinds += ", ";
        kinds += env.kind;
      }
      out += safe_format("  {}  {}  [{}]\n", project.id, project.name, kinds);
    }
  }
  return out;
}

}  // namespace morvanta
