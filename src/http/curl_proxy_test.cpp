/*
 * Runs proxy_address over a table of settings and compares host, port and where the target's name
 * is looked up with the expected address. Each row becomes a test of its own, and an empty
 * optional marks a setting that must be refused.
 */
#include "http/curl_proxy.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

struct ProxyCase {
  const char* setting;
  std::optional<ProxyAddress> address;
};

class ProxyAddressTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyAddressTest, ReadsTheSettingAsLibcurlDoes) {
  const std::optional<ProxyAddress> found = proxy_address(GetParam().setting);
  // A mismatch ends the test here, so past this line both optionals are filled or both are empty,
  // and neither is dereferenced while empty.
  ASSERT_EQ(found.has_value(), GetParam().address.has_value());
  if (!found) return;
  EXPECT_EQ(found->host, GetParam().address->host);
  EXPECT_EQ(found->port, GetParam().address->port);
  EXPECT_EQ(found->target_looked_up_here, GetParam().address->target_looked_up_here);
}

// The row with credentials expects them to be left out of the host, and ftp is refused for its
// scheme although the URL itself parses.
INSTANTIATE_TEST_SUITE_P(
    Table, ProxyAddressTest,
    ::testing::Values(
        ProxyCase{"http://proxy.example:3128", ProxyAddress{"proxy.example", 3128, false}},
        ProxyCase{"proxy.example:3128", ProxyAddress{"proxy.example", 3128, false}},
        // No port: libcurl's default for proxies, whatever the scheme's own.
        ProxyCase{"http://proxy.example", ProxyAddress{"proxy.example", 1080, false}},
        ProxyCase{"http://proxy.example:80/", ProxyAddress{"proxy.example", 80, false}},
        ProxyCase{"https://proxy.example", ProxyAddress{"proxy.example", 443, false}},
        ProxyCase{"http://user:secret@[::1]:8080", ProxyAddress{"::1", 8080, false}},
        ProxyCase{"socks5://10.0.0.1", ProxyAddress{"10.0.0.1", 1080, true}},
        ProxyCase{"socks4://proxy.example:9", ProxyAddress{"proxy.example", 9, true}},
        ProxyCase{"socks5h://proxy.example", ProxyAddress{"proxy.example", 1080, false}},
        ProxyCase{"ftp://proxy.example", std::nullopt},
        ProxyCase{"http://", std::nullopt}));

}  // namespace
}  // namespace morvanta
