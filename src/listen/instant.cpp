#include "listen/instant.hpp"

#include <time.h>

#include <cstdlib>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "client/api_client.hpp"
#include "client/server_config.hpp"
#include "platform/error.hpp"
#include "platform/style.hpp"

namespace morvanta::listen {

boost::asio::awaitable<records::InstantView> view_temporary_url(const ApiClient& client,
                                                                std::string token) {
  const records::InstantViewRequest body{std::move(token)};
  records::InstantView view =
      co_await api_post_json<records::InstantView>(client, "/api/instant/view", body);
  co_return view;
}

boost::asio::awaitable<TemporaryUrl> obtain_temporary_url(const ApiClient& client,
                                                          std::optional<InstantStore> store,
                                                          std::string key, bool fresh) {
  std::optional<std::string> saved;
  if (store && !fresh) saved = instant_get(*store, key);

  if (saved) {
    std::optional<records::InstantView> view;
    try {
      view = co_await view_temporary_url(client, *saved);
    } catch (const Error& e) {
      if (api_error_status(e) != 404) throw;
    }
    if (view && view->destination_id) {
      co_return TemporaryUrl{std::move(*saved), std::move(view->url), std::move(view->view_url),
                             view->expires_at, std::move(view->destination_id)};
    }
    // The service no longer knows the URL, or it lost its destination.
    instant_set(*store, key, std::nullopt);
  }

  const records::InstantRequest request;
  records::NewInstant made;
  try {
    made = co_await api_post_json<records::NewInstant>(client, "/api/instant", request);
  } catch (Error& e) {
    throw std::move(e).context("could not get a temporary URL");
  }
  if (store) instant_set(*store, key, made.token);
  if (!made.destination_id) throw Error("the server made a URL without a CLI destination");
  co_return TemporaryUrl{std::move(made.token), std::move(made.url), std::move(made.view_url),
                         made.expires_at, std::move(made.destination_id)};
}

std::string local_time_text(std::string_view rfc3339) {
  json::Timestamp instant;
  if (json::Timestamp::try_parse(rfc3339, instant) != nullptr) return std::string(rfc3339);
  // tzset on every call, so that the zone follows TZ as it is now.
  ::tzset();
  const auto seconds = static_cast<std::time_t>(instant.unix_seconds());
  std::tm local{};
  char text[64];
  if (::localtime_r(&seconds, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return std::string(rfc3339);
  }
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{} {}{:02}:{:02}", text, offset < 0 ? '-' : '+', minutes / 60,
                     minutes % 60);
}

std::string preview_header(const TemporaryUrl& temporary, const Url& target) {
  return fmt::format(
      "Forwarding {} -> {}\n"
      "Live page:  {}\n"
      "Expires {}. Events are stored; sign up from the live page to keep the URL and its "
      "events.\n"
      "\n",
      terminal_safe(temporary.url), fmt_trimmed_url(target), terminal_safe(temporary.view_url),
      local_time_text(temporary.expires_at.to_rfc3339()));
}

}  // namespace morvanta::listen
