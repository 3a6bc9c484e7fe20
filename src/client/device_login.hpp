// Signing in with a device code confirmed in the browser.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/server_config.hpp"
#include "records/sign_in.hpp"

namespace morvanta {

// The name the service shows for this sign-in: "morvanta CLI on {}" with the
// host name, or "morvanta CLI" without one.
std::string login_client_name();
std::string login_client_name(std::string_view host);

// Everything the sign-in reaches outside itself. device_login fills these
// with the service, the browser, the real clock and standard output; tests
// put in scripted answers and a clock that moves only when slept on.
struct DeviceLoginIo {
  using Clock = std::chrono::steady_clock;

  // POST /api/auth/device and /api/auth/device/token, decoded; failures throw.
  std::function<boost::asio::awaitable<records::DeviceLogin>(records::DeviceLoginRequest)> start;
  std::function<boost::asio::awaitable<records::DeviceToken>(records::DeviceTokenRequest)> poll;
  // Starts the browser on a link; true when it was started.
  std::function<boost::asio::awaitable<bool>(std::string)> open_browser;
  std::function<boost::asio::awaitable<void>(Clock::duration)> sleep;
  std::function<Clock::time_point()> now;
  // Keeps the token; the path of the file it went to, or none for the
  // system's secret store.
  std::function<std::optional<std::filesystem::path>(const std::string& token)> store;
  // Ends the session of a token that could not be kept (DELETE /api/session
  // with it), so that no live token is left that nobody has.
  std::function<boost::asio::awaitable<void>(std::string token)> sign_out;
  // Writes a line for the user; standard output's checked print.
  std::function<void(std::string_view text)> print;
};

// The longest single wait of the polling; a larger interval waits this long
// each time (the deadline still decides when the sign-in gives up).
inline constexpr std::chrono::seconds longest_poll_wait{std::chrono::hours(24 * 365 * 100)};

// `now` plus `seconds`, or the clock's last instant when that lies beyond it.
DeviceLoginIo::Clock::time_point saturating_after(DeviceLoginIo::Clock::time_point now,
                                                  std::uint64_t seconds) noexcept;

// The sign-in itself over the given hooks. `server_name` is the server URL
// without its trailing "/" (for the message when the service has no sign-in).
boost::asio::awaitable<void> run_device_login(const DeviceLoginIo& io, bool open_browser,
                                              std::string server_name);

// `morvanta login`: opens the token store and checks that it can keep a
// token (failing before any request when there is no configuration directory
// or the store cannot be written), signs in against the server without
// a bearer token, and keeps the token under the server's key.
boost::asio::awaitable<void> device_login(ServerConfig config, bool open_browser);

}  // namespace morvanta
