// Temporary URLs for `listen <target>` without an account: resuming the one
// saved for the server, or asking the service for a new one, and the texts
// that announce it.
//
// The token of the temporary URL in use is saved per server (instants.json,
// see client/instant_store.hpp) so that the next run resumes the same URL;
// it is replaced when a new one is obtained and forgotten when the service
// no longer knows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/instant_store.hpp"
#include "http/url.hpp"
#include "json/timestamp.hpp"
#include "records/instant.hpp"

namespace morvanta {
class ApiClient;
}

namespace morvanta::listen {

struct TemporaryUrl {
  std::string token;  // names the URL towards the service; joins the relay
  std::string url;    // where providers send their webhooks
  std::string view_url;
  json::Timestamp expires_at;
  std::optional<std::string> destination_id;  // the CLI destination of the URL
};

// POST /api/instant/view with the token. API errors unchanged.
boost::asio::awaitable<records::InstantView> view_temporary_url(const ApiClient& client,
                                                                std::string token);

// The temporary URL to use. Unless `fresh`, the token saved under `key` is
// resumed when the service still knows it and gives it a CLI destination;
// a 404 or a view without a destination forgets the saved token. Otherwise
// a new URL is asked for and its token saved (before its answer is
// checked). Without a store nothing is read or saved. Errors: the view's,
// other than 404, unchanged; "could not get a temporary URL" over the
// creation's; the store's ("reading {}", "creating {}", "writing {}"); and
// "the server made a URL without a CLI destination".
boost::asio::awaitable<TemporaryUrl> obtain_temporary_url(const ApiClient& client,
                                                          std::optional<InstantStore> store,
                                                          std::string key, bool fresh);

// An RFC 3339 text as local time, "%Y-%m-%d %H:%M" and the local offset from
// UTC as "+HH:MM"; a text that does not parse comes back as it is.
std::string local_time_text(std::string_view rfc3339);

// The lines that open the preview: where events go, the live page, the
// expiry, then an empty line.
std::string preview_header(const TemporaryUrl& temporary, const Url& target);

}  // namespace morvanta::listen
