/*
 * Checks that authed_client refuses without a stored token and otherwise picks the token of the
 * config's server, using a credentials file in a temporary directory.
 */
#include "client/authed_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "client/credential_store.hpp"
#include "testutil/files.hpp"

namespace morvanta {
namespace {

using namespace test;

class AuthedClient : public testing::Test {
 protected:
  AuthedClient()
      : dir_env_("MORVANTA_CONFIG_DIR", (temp_.path() / "config").string()),
        keychain_env_("MORVANTA_KEYCHAIN", "0") {}

  boost::asio::io_context io_;
  // Must stay above dir_env_, whose initial value uses temp_.path(): members are initialised in
  // declaration order.
  TempDir temp_;
  ScopedEnv dir_env_;
  ScopedEnv keychain_env_;
};

TEST_F(AuthedClient, WithoutAStoredTokenIsNotSignedIn) {
  try {
    authed_client(io_.get_executor(), server_config("http://localhost:4000"));
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_TRUE(error.is(ErrorKind::not_signed_in));
    EXPECT_STREQ(error.what(), "You are not signed in.");
  }
}

TEST_F(AuthedClient, CarriesTheTokenOfTheServer) {
  credential_set(require_credential_store(), "http://localhost:4000", "tok-4000");
  credential_set(require_credential_store(), "http://localhost:4001", "tok-4001");
  // The trailing slash is trimmed for the look-up, so the token saved for port 4000 is found, and
  // the separate API base doesn't change that.
  ServerConfig config = server_config_with_api_url(server_config("http://localhost:4000/"),
                                                   "http://127.0.0.1:9");
  ApiClient client = authed_client(io_.get_executor(), config);
  EXPECT_EQ(client.token(), "tok-4000");
  EXPECT_EQ(client.config().api_url, config.api_url);
}

}  // namespace
}  // namespace morvanta
