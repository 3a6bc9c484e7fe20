/*
 * Signs the user in with a device code: it asks the service for a code, shows it with its link,
 * polls until the code is approved, refused or expired, and stores the token that comes back.
 * device_login connects the HTTP client, the browser, a timer and the credential store to a
 * DeviceLoginIo, and run_device_login holds the control flow and works through those hooks. If
 * storing the token fails, its session is ended and the store's error is thrown, so success is
 * reported after the token is kept.
 */
#include "client/device_login.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include "client/api_client.hpp"
#include "client/credential_store.hpp"
#include "platform/ascii.hpp"
#include "platform/browser.hpp"
#include "platform/error.hpp"
#include "platform/host_name.hpp"
#include "platform/standard_output.hpp"
#include "platform/style.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using Clock = DeviceLoginIo::Clock;

constexpr std::uint64_t too_many_requests_penalty = 5;  // seconds added after each 429

void print(const DeviceLoginIo& io, const std::string& line) {
  io.print(line);  // flushed: the user acts on these lines while we wait
}

}  // namespace

std::string login_client_name(std::string_view host) {
  return host.empty() ? std::string("morvanta CLI") : fmt::format("morvanta CLI on {}", host);
}

std::string login_client_name() { return login_client_name(host_name()); }

Clock::time_point saturating_after(Clock::time_point now, std::uint64_t seconds) noexcept {
  // The room left is cut to whole seconds and tested for being positive before the unsigned cast,
  // since a negative count would turn into a huge one. With 10 seconds of room, 9 gives now + 9 s,
  // while 10 or more gives the last instant.
  const auto headroom =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (headroom <= 0 || seconds >= static_cast<std::uint64_t>(headroom)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

asio::awaitable<void> run_device_login(const DeviceLoginIo& io, bool open_browser,
                                       std::string server_name) {
  records::DeviceLoginRequest start_request{login_client_name()};
  std::optional<records::DeviceLogin> started;
  try {
    started = co_await io.start(std::move(start_request));
  } catch (Error& e) {
    // At this step a 404 means the service has no sign-in route; during polling the same status
    // ends the login with the service's own text.
    if (api_error_status(e) == 404) {
      throw Error(fmt::format(
          "{} doesn't offer sign-in yet. Use `morvanta listen <port>` for the preview.", server_name));
    }
    throw std::move(e).context("could not start the login");
  }
  const records::DeviceLogin& login = *started;

  print(io, safe_format("Confirm this code in your browser: {}\n", login.user_code));
  bool opened = false;
  if (open_browser) opened = co_await io.open_browser(login.verification_uri_complete);
  // "Open" covers both a browser that was not asked for and one that did not start, so the user
  // still has the link to follow.
  print(io, safe_format("{} {}\n", opened ? "Opened" : "Open", login.verification_uri_complete));
  print(io, "Waiting for confirmation...\n");

  // An interval of 0 from the service would make the loop poll without a pause, so it waits at
  // least 1 second.
  std::uint64_t interval = std::max<std::uint64_t>(login.interval, 1);
  const Clock::time_point deadline = saturating_after(io.now(), login.expires_in);

  std::optional<records::DeviceToken> answer;
  for (;;) {
    // The cap applies to this wait and leaves interval as it is. 100 years is 3,153,600,000
    // seconds, which still fits a 64-bit nanosecond duration; an uncapped interval might not.
    const std::uint64_t wait = std::min<std::uint64_t>(interval, longest_poll_wait.count());
    const Clock::duration pause = std::chrono::seconds(static_cast<std::int64_t>(wait));
    co_await io.sleep(pause);
    // Checked after the sleep and before the request, so an expired code is not polled. With a
    // lifetime of 600 and an interval of 5, the wait that ends at 600 gives up.
    if (io.now() >= deadline) {
      throw Error("The code expired before it was confirmed. Run `morvanta login` again.");
    }
    // Built anew each round because the hook takes it by move, while login must keep the device
    // code for the next poll.
    records::DeviceTokenRequest poll_request{login.device_code};
    try {
      answer = co_await io.poll(std::move(poll_request));
    } catch (Error& e) {
      const std::uint16_t status = api_error_status(e);
      if (status == 403 || status == 404) throw;
      if (status == 429) {
        // The longer interval stays for the rest of the login: 2 becomes 7, then 12. The
        // comparison comes before the addition because an unsigned sum would wrap to a tiny
        // interval.
        interval = interval > std::numeric_limits<std::uint64_t>::max() - too_many_requests_penalty
                       ? std::numeric_limits<std::uint64_t>::max()
                       : interval + too_many_requests_penalty;
      }
      // Any other failure (no answer, another status, an unreadable answer)
      // may pass; the code's lifetime decides when to give up.
      continue;
    }
    if (answer->status == records::DeviceTokenStatus::pending) continue;
    // Any status other than pending gets this far, so the token itself decides whether there is
    // something to store.
    if (!answer->token) throw Error("the API approved without a token");
    // It will go into request headers: a line break in it would add some.
    if (!is_visible_ascii(*answer->token)) {
      throw Error("the API approved with a token that is not visible ASCII text");
    }
    break;
  }

  std::optional<std::filesystem::path> file;
  // The failure is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and signing out needs one.
  std::optional<Error> unsaved;
  try {
    file = io.store(*answer->token);
  } catch (Error& error) {
    unsaved = std::move(error);
  }
  if (unsaved) {
    // A live token that nobody keeps is signed out again; the store's
    // failure is what the user needs to hear about.
    if (io.sign_out) {
      try {
        co_await io.sign_out(*answer->token);
      } catch (const Error&) {
        // The session then lapses on its own; nothing more to do here.
      }
    }
    throw std::move(*unsaved);
  }
  print(io, safe_format("Signed in as {}.\n", answer->user ? answer->user->email : std::string()));
  if (file) {
    print(io, safe_format("No keychain here; the login is in {} (owner-only).\n", file->string()));
  }
}

asio::awaitable<void> device_login(ServerConfig config, bool open_browser) {
  const CredentialStore store = require_credential_store();
  credential_check_writable(store);
  // Taken before config is moved into the client below. It serves both as the key of the stored
  // token and as the server name in messages.
  std::string key(trim_url(config.server));
  // The sign-in never sends a bearer token, even when one is stored.
  ApiClient client(co_await asio::this_coro::executor, std::move(config), std::nullopt);

  DeviceLoginIo io;
  io.start = [&client](records::DeviceLoginRequest body) -> asio::awaitable<records::DeviceLogin> {
    co_return co_await api_post_json<records::DeviceLogin>(client, "/api/auth/device", body);
  };
  io.poll = [&client](records::DeviceTokenRequest body) -> asio::awaitable<records::DeviceToken> {
    co_return co_await api_post_json<records::DeviceToken>(client, "/api/auth/device/token", body);
  };
  io.open_browser = open_in_browser;
  io.sleep = [](Clock::duration pause) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
  };
  io.now = [] { return Clock::now(); };
  // The hooks hold references to locals of this coroutine, which stay alive because
  // run_device_login is awaited here to its end.
  io.store = [&store, &key](const std::string& token) { return credential_set(store, key, token); };
  io.sign_out = [&client](std::string token) -> asio::awaitable<void> {
    // A second client carries the new token, since the one used for signing in has none.
    const ApiClient signed_in(co_await asio::this_coro::executor, client.config(), std::move(token));
    co_await api_send_no_body(signed_in, "DELETE", "/api/session");
  };
  io.print = [](std::string_view text) { print(text); };
  co_await run_device_login(io, open_browser, key);
}

}  // namespace morvanta
