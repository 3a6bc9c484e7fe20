#include "client/server_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/error.hpp"

namespace morvanta {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The validated server URL's text, or "error: " and the error's chain.
std::string validated(std::string_view text) {
  try {
    return parse_server_url(text).href();
  } catch (const Error& error) {
    return std::string("error: ") + error.what();
  }
}

struct ServerCase {
  std::string text;
  std::string result;

  friend std::ostream& operator<<(std::ostream& out, const ServerCase& c) { return out << c.text; }
};

class ServerUrl : public testing::TestWithParam<ServerCase> {};

TEST_P(ServerUrl, IsValidatedExactly) { EXPECT_EQ(validated(GetParam().text), GetParam().result); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerUrl,
    testing::Values(
        ServerCase{"http://localhost:4000", "http://localhost:4000/"},
        ServerCase{"http://localhost:4000/", "http://localhost:4000/"},
        ServerCase{"  http://localhost:4000\t\n", "http://localhost:4000/"},
        ServerCase{"\xC2\xA0\xE2\x80\x82http://localhost:4000\xE3\x80\x80", "http://localhost:4000/"},
        ServerCase{"HTTPS://API.Example.COM", "https://api.example.com/"},
        ServerCase{"http://example.com:80", "http://example.com/"},
        ServerCase{"https://example.com:443/", "https://example.com/"},
        ServerCase{"https://example.com:80/", "https://example.com:80/"},
        ServerCase{"http://65536", "http://0.1.0.0/"},
        ServerCase{"http://[0:0::1]:4000", "http://[::1]:4000/"},
        ServerCase{"http://\xE2\x98\x83.net", "http://xn--n3h.net/"},
        ServerCase{"  http://localhost:4000/api ",
                   "error: the server URL must not have a path, query or fragment, got `  "
                   "http://localhost:4000/api `"},
        // Credentials in the URL would go into messages, the stores' keys and
        // the sign-in requests: refused, without repeating them.
        ServerCase{"http://user:secret@localhost:4000",
                   "error: the server URL must not hold a user name or password"},
        ServerCase{"https://user@example.com/", "error: the server URL must not hold a user name or password"},
        ServerCase{"https://:secret@example.com", "error: the server URL must not hold a user name or password"},
        ServerCase{"http://user:secret@localhost:4000/api",
                   "error: the server URL must not hold a user name or password"},
        ServerCase{"ftp://user:secret@example.com",
                   "error: the server URL must not hold a user name or password"},
        ServerCase{"http://@localhost:4000", "http://localhost:4000/"},
        ServerCase{"http://localhost:4000/?",
                   "error: the server URL must not have a path, query or fragment, got "
                   "`http://localhost:4000/?`"},
        ServerCase{"http://localhost:4000#",
                   "error: the server URL must not have a path, query or fragment, got "
                   "`http://localhost:4000#`"},
        ServerCase{"http://localhost:4000?a=1",
                   "error: the server URL must not have a path, query or fragment, got "
                   "`http://localhost:4000?a=1`"},
        ServerCase{"http://localhost:4000/#top",
                   "error: the server URL must not have a path, query or fragment, got "
                   "`http://localhost:4000/#top`"},
        ServerCase{"ftp://example.com",
                   "error: the server URL must start with http:// or https://, got `ftp://example.com`"},
        ServerCase{"localhost:4000",
                   "error: the server URL must start with http:// or https://, got `localhost:4000`"},
        ServerCase{"ws://localhost:4000",
                   "error: the server URL must start with http:// or https://, got `ws://localhost:4000`"},
        ServerCase{"mailto:ops@example.com",
                   "error: the server URL must start with http:// or https://, got "
                   "`mailto:ops@example.com`"},
        ServerCase{"example.com", "error: invalid server URL `example.com`: relative URL without a base"},
        ServerCase{"", "error: invalid server URL ``: relative URL without a base"},
        ServerCase{" \xC2\xA0 ", "error: invalid server URL ` \xC2\xA0 `: relative URL without a base"},
        ServerCase{"http://", "error: invalid server URL `http://`: empty host"},
        ServerCase{"http://localhost:99999", "error: invalid server URL `http://localhost:99999`: invalid port number"},
        ServerCase{"http://exa mple.com", "error: invalid server URL `http://exa mple.com`: invalid domain character"},
        ServerCase{"http://1.2.3.4.5", "error: invalid server URL `http://1.2.3.4.5`: invalid IPv4 address"},
        ServerCase{"http://[::1", "error: invalid server URL `http://[::1`: invalid IPv6 address"},
        ServerCase{"http://xn--a", "error: invalid server URL `http://xn--a`: invalid international domain name"}));

TEST(ServerUrl, ParserReasonIsTheCauseOfTheContext) {
  try {
    parse_server_url("example.com");
    FAIL() << "no error";
  } catch (const Error& error) {
    ASSERT_EQ(error.chain().size(), 2u);
    EXPECT_EQ(error.chain()[0].kind, ErrorKind::context);
    EXPECT_EQ(error.chain()[0].text, "invalid server URL `example.com`");
    EXPECT_EQ(error.chain()[1].text, "relative URL without a base");
  }
}

TEST(ServerConfig, ServerWithoutSlashKeepsItsTextAsKey) {
  const ServerConfig config = server_config("http://localhost:4000");
  EXPECT_EQ(trim_url(config.server), "http://localhost:4000");
  EXPECT_EQ(config.api_url, config.server);
  EXPECT_EQ(request_url(config, "/api/session"), "http://localhost:4000/api/session");
  EXPECT_EQ(request_url(config, "/connections?destination_id=a b"),
            "http://localhost:4000/connections?destination_id=a b");
}

TEST(ServerConfig, DefaultPortGivesTheSameKeyAndRequests) {
  const ServerConfig with = server_config("https://Example.com:443");
  const ServerConfig without = server_config("https://example.com/");
  EXPECT_EQ(trim_url(with.server), trim_url(without.server));
  EXPECT_EQ(request_url(with, "/api/session"), request_url(without, "/api/session"));
  EXPECT_EQ(request_url(with, "/api/session"), "https://example.com/api/session");
}

TEST(ServerConfig, ApiUrlOnAnotherHostTakesOnlyTheRequests) {
  const ServerConfig config =
      server_config_with_api_url(server_config("https://hooks.example.com"), " http://127.0.0.1:9000/ ");
  EXPECT_EQ(request_url(config, "/api/session"), "http://127.0.0.1:9000/api/session");
  EXPECT_EQ(trim_url(config.server), "https://hooks.example.com");
  EXPECT_EQ(relay_socket_url(config).href(), "wss://hooks.example.com/relay/websocket?vsn=2.0.0");
}

TEST(ServerConfig, BadApiUrlSpeaksOfTheServerUrl) {
  const ServerConfig config = server_config("http://localhost:4000");
  try {
    server_config_with_api_url(config, "http://localhost:4000/api");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "the server URL must not have a path, query or fragment, got `http://localhost:4000/api`");
  }
  EXPECT_THROW(server_config_with_api_url(config, "ftp://x"), Error);
}

TEST(ServerConfig, ApiUrlWithCredentialsIsRefusedWithoutShowingThem) {
  const ServerConfig config = server_config("http://localhost:4000");
  EXPECT_THAT([&] { server_config_with_api_url(config, "http://me:hunter2@127.0.0.1:9000"); },
              ThrowsMessage<Error>(StrEq("the server URL must not hold a user name or password")));
}

struct RelayCase {
  std::string server;
  std::string relay;

  friend std::ostream& operator<<(std::ostream& out, const RelayCase& c) { return out << c.server; }
};

class RelayUrl : public testing::TestWithParam<RelayCase> {};

TEST_P(RelayUrl, FollowsTheServer) {
  EXPECT_EQ(relay_socket_url(server_config(GetParam().server)).href(), GetParam().relay);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayUrl,
    testing::Values(RelayCase{"http://localhost:4000", "ws://localhost:4000/relay/websocket?vsn=2.0.0"},
                    RelayCase{"https://localhost:4000", "wss://localhost:4000/relay/websocket?vsn=2.0.0"},
                    RelayCase{"HTTPS://API.EXAMPLE.COM:443", "wss://api.example.com/relay/websocket?vsn=2.0.0"},
                    RelayCase{"http://example.com", "ws://example.com/relay/websocket?vsn=2.0.0"},
                    RelayCase{"http://example.com:443", "ws://example.com:443/relay/websocket?vsn=2.0.0"},
                    RelayCase{"https://example.com:80", "wss://example.com:80/relay/websocket?vsn=2.0.0"},
                    RelayCase{"http://[::1]:4000", "ws://[::1]:4000/relay/websocket?vsn=2.0.0"}));

TEST(TrimUrl, DropsEveryTrailingSlashAndNothingElse) {
  EXPECT_EQ(trim_url(Url::parse("http://localhost:3000")), "http://localhost:3000");
  EXPECT_EQ(trim_url(Url::parse("http://localhost:3000/api//")), "http://localhost:3000/api");
  EXPECT_EQ(trim_url(Url::parse("http://localhost:3000/?q=/")), "http://localhost:3000/?q=");
  EXPECT_EQ(trim_url(Url::parse("http://localhost:3000/#")), "http://localhost:3000/#");
}

TEST(FmtTrimmedUrl, ShowsATargetWithoutItsCredentials) {
  EXPECT_EQ(fmt_trimmed_url(Url::parse("http://localhost:3000")), "http://localhost:3000");
  EXPECT_EQ(fmt_trimmed_url(Url::parse("http://localhost:3000/api//?q=/")), "http://localhost:3000/api//?q=");
  EXPECT_EQ(fmt_trimmed_url(Url::parse("http://user:secret@localhost:3000/h/")), "http://localhost:3000/h");
  EXPECT_EQ(fmt_trimmed_url(Url::parse("https://token@example.test")), "https://example.test");
  EXPECT_EQ(fmt_trimmed_url(Url::parse("http://:secret@[::1]:3000")), "http://[::1]:3000");
}

}  // namespace
}  // namespace morvanta
