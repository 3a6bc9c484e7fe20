#include "http/url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace morvanta {
namespace {

// What a parse gives: the serialised URL, or the failure's reason.
std::string outcome(std::string_view input, const std::optional<std::string>& base = std::nullopt) {
  try {
    return base ? Url::parse(input, Url::parse(*base)).href() : Url::parse(input).href();
  } catch (const Error& error) {
    return std::string("error: ") + error.what();
  }
}

// ---- agreement with Node's WHATWG URL ---------------------------------------

struct Case {
  std::string input;
  std::optional<std::string> base = std::nullopt;
};

// Inputs where a faulty parser most easily goes astray; no expected values
// here, since the reference implementation gives them.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // server URLs as users type them
      {"http://localhost:4000"}, {"http://localhost:4000/"}, {"https://api.example.com"},
      {"HTTP://EXAMPLE.COM:80"}, {"https://Example.com:443/"}, {"https://example.com:8443"},
      {"http://localhost:4000/api"}, {"http://localhost:4000/?"}, {"http://localhost:4000/#"},
      {"http://localhost:4000?x=1"}, {"localhost:4000"}, {"example.com"}, {""}, {"   "},
      {"ftp://example.com/"}, {"http:example.com"}, {"http:/example.com"}, {"http:\\\\example.com\\"},
      {"  http://a.b/  "}, {"\thttp://a\n.b/\r"}, {"\x01http://a/\x1f"},
      {"\xC2\xA0http://a/"},  // NBSP is not stripped by the parser itself
      {"http://"}, {"http:///x"}, {"http://user@/"}, {"http://@/"}, {"http://:80/"},
      {"http://user:pass@host/"}, {"http://a@b@c/"}, {"http://us er:p@ss@h/"},
      // ports
      {"http://x:/"}, {"http://x:0/"}, {"http://x:0080/"}, {"http://x:65535/"}, {"http://x:65536/"},
      {"http://x:8a/"}, {"http://x:99999999999999999999/"}, {"ws://x:80/"}, {"wss://x:443/"},
      {"sc://x:0080/"}, {"ftp://x:21/"},
      // IPv4 number forms
      {"http://65536"}, {"http://65535/"}, {"http://0x7f.1/"}, {"http://0177.0.0.1/"},
      {"http://127.1/"}, {"http://1.2.3.4./"}, {"http://1.2.3.4../"}, {"http://1.2.3.4.5/"},
      {"http://256.1.1.1/"}, {"http://1.256/"}, {"http://1.16777216/"}, {"http://4294967295/"},
      {"http://4294967296/"}, {"http://0xffffffff/"}, {"http://0x/"}, {"http://1.0x/"},
      {"http://09/"}, {"http://0x1g/"}, {"http://foo.09/"}, {"http://a.b.c.d.e.1/"},
      {"http://%31%32%37.0.0.1/"}, {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/"},
      // IPv6
      {"http://[::1]/"}, {"http://[::1]:8080/"}, {"http://[0:0:0:0:0:0:0:1]/"},
      {"http://[1:0:0:2::3:0]/"}, {"http://[0:0:0:0:0:0:0:0]/"}, {"http://[::1.2.3.4]/"},
      {"http://[::ffff:192.168.0.1]/"}, {"http://[2001:DB8::A]/"}, {"http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/"}, {"http://[1::2::3]/"}, {"http://[::1/"}, {"http://[1:2]/"},
      {"http://[::1]x/"}, {"http://[::1.2.3.]/"}, {"http://[::1.2.3.04]/"}, {"http://[:1]/"},
      {"http://[1:]/"}, {"http://[12345::]/"}, {"sc://[::1]/"}, {"sc://[x]/"},
      // domains, percent-decoding, forbidden code points, IDNA
      {"http://%41.com"}, {"http://a%2Eb/"}, {"http://%zz/"}, {"http://a%25b/"}, {"http://a b/"},
      {"http://a<b/"}, {"http://a^b/"}, {"http://a|b/"}, {"http://a%00b/"}, {"http://a%7Fb/"},
      {"http://a_b.com/"}, {"http://-a-.com/"}, {"http://ab--c.com/"}, {"http://a..b/"},
      {"http://\xE2\x98\x83.net/"}, {"http://fa\xC3\x9F.de/"}, {"http://\xEF\xBC\xA1\xEF\xBC\xA2.com/"},
      {"http://\xE6\x97\xA5\xE6\x9C\xAC.jp/"}, {"http://exa\xE3\x80\x82mple.com/"},
      {"http://\xEF\xBB\xBF" "a.com/"}, {"http://\xE2\x80\x8D.com/"}, {"http://%C2%AD/"},
      {"http://xn--/"}, {"http://xn--a/"}, {"http://XN--NXASMQ6B/"}, {"http://a.xn--nxasmq6b/"},
      {"http://%E2%98%83/"}, {"http://%ff/"}, {"http://a.b/\xFF"}, {"http://\xFF/"},
      {"http://example.com./"}, {"http://LOCALHOST/"},
      // non-special schemes and opaque paths
      {"sc://a b/"}, {"sc://%/"}, {"sc://x/?'"}, {"sc:"}, {"sc:/"}, {"sc://"}, {"sc://@/"},
      {"sc:a b ?x"}, {"sc:a b #x"}, {"mailto:A@B"}, {"javascript:alert(1)"}, {"urn:isbn:0-1"},
      {"sc://H\xC3\xA9/"}, {"sc://a:b@c:1/d?e#f"}, {"1http://x/"},
      // paths, queries and fragments
      {"http://a/b/../../.."}, {"http://a/b/./c/%2e/%2E%2e/d"}, {"http://a/b c/\xC3\xA9"},
      {"http://a/^x`{}|"}, {"http://a/?q=a b'\"<>"}, {"ws://x/?'"}, {"http://a/#a b`<>"},
      {"http://a/x?#"}, {"http://a/x#?"}, {"sc:/a/../..//x"}, {"sc:/.//x"}, {"http://a/%2e%2E"},
      {"http://a\\b\\c"}, {"http://a/b;c=d"},
      // file URLs
      {"file:///c|/x"}, {"file://host/c|/x"}, {"file:c:/x/../.."}, {"file://localhost/x"},
      {"file:/C|/"}, {"file://C|/x"}, {"file:..."}, {"file://[::1]/"},
      // resolution against a base
      {"relay/websocket?vsn=2.0.0", "http://localhost:4000/"},
      {"relay/websocket?vsn=2.0.0", "https://EXAMPLE.com:443/"},
      {"relay/websocket?vsn=2.0.0", "http://[::1]:4000/"},
      {"../x", "http://a/b/c/d"}, {"?y", "http://a/b?x#f"}, {"#g", "http://a/b?x#f"},
      {"", "http://a/b?x#f"}, {"//h/p", "https://a/b"}, {"\\\\h\\p", "https://a/b"},
      {"/p", "http://u:p@a:81/b"}, {"https:x", "http://a/b"}, {"http:x", "http://a/b/c"},
      {"#f", "mailto:x"}, {"x", "mailto:x"}, {"sc:x", "mailto:y"}, {"C|/x", "file:///a/b"},
      {"/p", "file:///C:/x"}, {"..", "file:///C:/"}, {"?q", "file://h/p"}, {"x", "sc://h/a/b"},
  };
  return all;
}

std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

std::string unhex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Node reads each line "x<input hex>\t<base hex or ->" and answers with the
// hex of `href`, or "!" when the constructor throws.
constexpr const char* kNodeScript = R"JS(
const fs = require('fs');
const dec = h => Buffer.from(h, 'hex').toString('utf8');
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [input, base] = line.slice(1).split('\t');
  try {
    const url = base === '-' ? new URL(dec(input)) : new URL(dec(input), dec(base));
    out.push(Buffer.from(url.href, 'utf8').toString('hex'));
  } catch (e) {
    out.push('!');
  }
}
process.stdout.write(out.join('\n') + '\n');
)JS";

bool have_node() { return std::system("command -v node >/dev/null 2>&1") == 0; }

TEST(UrlAgainstNode, EveryCaseAgrees) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  ASSERT_GE(cases().size(), 60u);

  const auto dir = std::filesystem::temp_directory_path();
  const auto input_path = dir / ("url_cases_" + std::to_string(::getpid()) + ".txt");
  const auto script_path = dir / ("url_cases_" + std::to_string(::getpid()) + ".js");
  {
    std::ofstream input(input_path);
    for (const auto& c : cases()) input << 'x' << hex(c.input) << '\t' << (c.base ? hex(*c.base) : "-") << '\n';
    std::ofstream(script_path) << kNodeScript;
  }
  const std::string command = "node " + script_path.string() + " " + input_path.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::string answer;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) answer.append(chunk, n);
  pipe.reset();
  std::filesystem::remove(input_path);
  std::filesystem::remove(script_path);

  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(answer.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), cases().size()) << answer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cases()[i];
    const std::string expected = lines[i] == "!" ? "failure" : unhex(lines[i]);
    std::string ours = outcome(c.input, c.base);
    if (ours.starts_with("error: ")) ours = "failure";
    EXPECT_EQ(ours, expected) << "input `" << c.input << "`" << (c.base ? " base `" + *c.base + "`" : "");
  }
}

// ---- the failure reasons --------------------------------------------------

struct Failure {
  std::string input;
  std::optional<std::string> base = std::nullopt;
  std::string reason;

  friend std::ostream& operator<<(std::ostream& out, const Failure& c) { return out << c.input; }
};

class UrlFailure : public testing::TestWithParam<Failure> {};

TEST_P(UrlFailure, GivesItsReason) {
  EXPECT_EQ(outcome(GetParam().input, GetParam().base), "error: " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, UrlFailure,
    testing::Values(
        Failure{"", {}, "relative URL without a base"},
        Failure{"example.com", {}, "relative URL without a base"},
        Failure{"/api", {}, "relative URL without a base"},
        Failure{"x", "mailto:a", "relative URL with a cannot-be-a-base base"},
        Failure{"http://", {}, "empty host"},
        Failure{"http://user@/", {}, "empty host"},
        Failure{"http://:80/", {}, "empty host"},
        Failure{"sc://@/", {}, "empty host"},
        Failure{"http://%C2%AD/", {}, "empty host"},
        Failure{"http://x:65536/", {}, "invalid port number"},
        Failure{"http://x:8a/", {}, "invalid port number"},
        Failure{"http://x:99999999999999999999/", {}, "invalid port number"},
        Failure{"http://\xE2\x80\x8D.com/", {}, "invalid international domain name"},
        Failure{"http://xn--a/", {}, "invalid international domain name"},
        Failure{"http://xn--/", {}, "invalid international domain name"},
        Failure{"http://%ff/", {}, "invalid international domain name"},
        Failure{"http://a b/", {}, "invalid domain character"},
        Failure{"http://a%25b/", {}, "invalid domain character"},
        Failure{"http://a^b/", {}, "invalid domain character"},
        Failure{"sc://a b/", {}, "invalid domain character"},
        Failure{"http://1.2.3.4.5/", {}, "invalid IPv4 address"},
        Failure{"http://256.1.1.1/", {}, "invalid IPv4 address"},
        Failure{"http://4294967296/", {}, "invalid IPv4 address"},
        Failure{"http://foo.09/", {}, "invalid IPv4 address"},
        Failure{"http://[::1/", {}, "invalid IPv6 address"},
        Failure{"http://[1:2]/", {}, "invalid IPv6 address"},
        Failure{"http://[1::2::3]/", {}, "invalid IPv6 address"},
        Failure{"http://[::1.2.3.04]/", {}, "invalid IPv6 address"}));

// ---- the parts of a parsed URL ----------------------------------------------

TEST(Url, GivesItsParts) {
  const Url url = Url::parse("HTTP://User:Pw@EXAMPLE.com:8080/a/../b?q=1#top");
  EXPECT_EQ(url.href(), "http://User:Pw@example.com:8080/b?q=1#top");
  EXPECT_EQ(url.scheme(), "http");
  EXPECT_TRUE(url.is_special());
  EXPECT_EQ(url.username(), "User");
  EXPECT_EQ(url.password(), "Pw");
  EXPECT_TRUE(url.has_host());
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8080);
  EXPECT_EQ(url.port_or_default(), 8080);
  EXPECT_EQ(url.path(), "/b");
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(url.fragment(), "top");
}

TEST(Url, ShowsItselfWithoutCredentials) {
  const Url url = Url::parse("http://us%20er:p@ss@example.com:8080/a?q=1#top");
  EXPECT_EQ(url.href_without_credentials(), "http://example.com:8080/a?q=1#top");
  EXPECT_EQ(url.username(), "us%20er");  // the URL itself keeps them
  EXPECT_EQ(Url::parse("https://token@example.com").href_without_credentials(), "https://example.com/");
  EXPECT_EQ(Url::parse("https://:pw@example.com").href_without_credentials(), "https://example.com/");
  EXPECT_EQ(Url::parse("https://example.com/a@b").href_without_credentials(), "https://example.com/a@b");
}

TEST(BareHost, DropsTheBracketsOfAnIpv6AddressAlone) {
  EXPECT_EQ(bare_host("[::1]"), "::1");
  EXPECT_EQ(bare_host("example.com"), "example.com");
  EXPECT_EQ(bare_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(bare_host("[::1"), "[::1");
  EXPECT_EQ(bare_host("["), "[");
  EXPECT_EQ(bare_host(""), "");
}

TEST(Url, TellsAbsentFromEmptyQueryAndFragment) {
  const Url bare = Url::parse("http://x");
  EXPECT_EQ(bare.path(), "/");
  EXPECT_FALSE(bare.query());
  EXPECT_FALSE(bare.fragment());
  EXPECT_EQ(bare.port(), std::nullopt);
  EXPECT_EQ(bare.port_or_default(), 80);

  const Url empty = Url::parse("https://x/?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.port_or_default(), 443);
}

TEST(Url, KeepsHostKinds) {
  EXPECT_EQ(Url::parse("http://[::1]:4000/").host(), "[::1]");
  EXPECT_EQ(Url::parse("http://65536").host(), "0.1.0.0");
  EXPECT_EQ(Url::parse("http://\xE2\x98\x83.net").host(), "xn--n3h.net");
  EXPECT_FALSE(Url::parse("mailto:a@b").has_host());
  EXPECT_TRUE(Url::parse("mailto:a@b").has_opaque_path());
  EXPECT_EQ(Url::parse("mailto:a@b").path(), "a@b");
  EXPECT_TRUE(Url::parse("file:///x").has_host());
  EXPECT_EQ(Url::parse("file:///x").host(), "");
}

TEST(Url, ComparesBySerialisation) {
  EXPECT_EQ(Url::parse("HTTP://A:80"), Url::parse("http://a/"));
  EXPECT_FALSE(Url::parse("http://a/") == Url::parse("http://a/?"));
}

struct SchemeChange {
  std::string url;
  std::string scheme;
  std::optional<std::string> result;  // none: refused, the URL unchanged

  friend std::ostream& operator<<(std::ostream& out, const SchemeChange& c) { return out << c.url; }
};

class UrlSetScheme : public testing::TestWithParam<SchemeChange> {};

TEST_P(UrlSetScheme, ChangesOrRefuses) {
  Url url = Url::parse(GetParam().url);
  const std::string before = url.href();
  EXPECT_EQ(url.set_scheme(GetParam().scheme), GetParam().result.has_value());
  EXPECT_EQ(url.href(), GetParam().result.value_or(before));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UrlSetScheme,
    testing::Values(SchemeChange{"http://h:4000/relay?vsn=2", "ws", "ws://h:4000/relay?vsn=2"},
                    SchemeChange{"https://h/", "wss", "wss://h/"},
                    SchemeChange{"https://h:80/", "ws", "ws://h/"},
                    SchemeChange{"http://h:443/", "WSS", "wss://h/"},
                    SchemeChange{"http://h/", "sc", std::nullopt},
                    SchemeChange{"sc://h/", "http", std::nullopt},
                    SchemeChange{"http://u@h/", "file", std::nullopt},
                    SchemeChange{"file:///x", "http", std::nullopt},
                    SchemeChange{"http://h/", "", std::nullopt},
                    SchemeChange{"http://h/", "1ws", std::nullopt},
                    SchemeChange{"http://h/", "w s", std::nullopt}));

TEST(Url, ResolvesTheRelayReference) {
  const Url base = Url::parse("http://localhost:4000/");
  EXPECT_EQ(base.join("relay/websocket?vsn=2.0.0").href(), "http://localhost:4000/relay/websocket?vsn=2.0.0");
}

}  // namespace
}  // namespace morvanta
