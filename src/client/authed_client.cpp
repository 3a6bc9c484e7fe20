/*
 * Looks up the stored token by the trimmed server URL, not the API base, and throws before
 * building a client when there is none.
 */
#include "client/authed_client.hpp"

#include <string>
#include <utility>

#include "client/credential_store.hpp"
#include "platform/error.hpp"

namespace morvanta {

ApiClient authed_client(boost::asio::any_io_executor executor, ServerConfig config) {
  const CredentialStore store = require_credential_store();
  std::optional<std::string> token = credential_get(store, trim_url(config.server));
  if (!token) throw Error::not_signed_in();
  return ApiClient(std::move(executor), std::move(config), std::move(token));
}

}  // namespace morvanta
