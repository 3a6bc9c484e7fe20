/*
 * Checks parse_target_url and parse_forward_spec by turning their outcome into one string and
 * comparing it exactly. The helpers target and spec give either the parsed value or "error: " and
 * the message, so a table row needs just an input and a string, whether it succeeds or fails.
 * Three plain tests cover what the flattened string hides: the URL's parts, the links of the error
 * chain, and a ForwardSpec compared as a value.
 */
#include "client/forward_option.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/error.hpp"

namespace morvanta {
namespace {

// what() joins the chain's texts with ": ", as in "invalid target ``: empty host". An exception of
// another type is not caught here and fails the test.
std::string target(std::string_view text) {
  try {
    return parse_target_url(text).href();
  } catch (const Error& error) {
    return std::string("error: ") + error.what();
  }
}

// Brackets keep item borders and inner spaces visible: {"a", "a"} gives "[a][a]", {" x y"} gives
// "[ x y]", and an empty list gives nothing.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "[" + item + "]";
  return out;
}

// The ForwardSpec as "url | sources | event types", or "error: " and the error.
std::string spec(std::string_view value) {
  try {
    const ForwardSpec parsed = parse_forward_spec(value);
    return parsed.url + " | " + join(parsed.sources) + " | " + join(parsed.event_types);
  } catch (const Error& error) {
    return std::string("error: ") + error.what();
  }
}

struct Case {
  std::string input;
  std::string result;

  // GoogleTest prints a parameter through this operator, so a failing row is shown by its input.
  friend std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.input; }
};

class TargetUrl : public testing::TestWithParam<Case> {};

TEST_P(TargetUrl, ParsesExactly) { EXPECT_EQ(target(GetParam().input), GetParam().result); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetUrl,
    testing::Values(
        Case{"3000", "http://localhost:3000/"},
        Case{"+3000", "http://localhost:3000/"},
        Case{"  3000\t", "http://localhost:3000/"},
        Case{"\xE2\x80\x83" "3000\xC2\xA0", "http://localhost:3000/"},
        Case{"0003000", "http://localhost:3000/"},
        Case{"65535", "http://localhost:65535/"},
        Case{"65536", "http://0.1.0.0/"},
        Case{"80", "http://localhost/"},
        Case{"-3000", "http://-3000/"},
        Case{"localhost:8080/hooks", "http://localhost:8080/hooks"},
        Case{"LocalHost:8080/Hooks", "http://localhost:8080/Hooks"},
        Case{"localhost", "http://localhost/"},
        Case{"127.0.0.1:3000/a b/\xC3\xA9", "http://127.0.0.1:3000/a%20b/%C3%A9"},
        Case{"localhost:3000/a/../b/./c", "http://localhost:3000/b/c"},
        Case{"https://example.com/x?y#z", "https://example.com/x?y#z"},
        Case{"HTTP://LOCALHOST:3000", "http://localhost:3000/"},
        Case{"http://[::1]:3000", "http://[::1]:3000/"},
        Case{"ws://localhost:3000", "error: the target must be a port or an http(s) URL, got `ws://localhost:3000`"},
        Case{"ftp://x", "error: the target must be a port or an http(s) URL, got `ftp://x`"},
        Case{" sc://x ", "error: the target must be a port or an http(s) URL, got `sc://x`"},
        Case{"   ", "error: invalid target ``: empty host"},
        Case{"", "error: invalid target ``: empty host"},
        Case{"+", "http://+/"},
        Case{"http://", "error: invalid target `http://`: empty host"},
        Case{"localhost:99999", "error: invalid target `localhost:99999`: invalid port number"},
        Case{"mailto:x", "error: invalid target `mailto:x`: invalid port number"},
        Case{"a b:3000", "error: invalid target `a b:3000`: invalid domain character"},
        Case{"://x", "error: invalid target `://x`: relative URL without a base"}));

TEST(TargetUrl, HostPortAndPathAreSeparate) {
  const Url url = parse_target_url("localhost:8080/hooks");
  EXPECT_EQ(url.scheme(), "http");
  EXPECT_EQ(url.host(), "localhost");
  EXPECT_EQ(url.port(), 8080);
  EXPECT_EQ(url.path(), "/hooks");
}

TEST(TargetUrl, ParserReasonIsTheCause) {
  try {
    parse_target_url(" localhost:99999 ");
    FAIL() << "no error";
  } catch (const Error& error) {
    // Stops the test if the chain has another length, since the next lines index it. The outer
    // context comes first and its cause second.
    ASSERT_EQ(error.chain().size(), 2u);
    EXPECT_EQ(error.chain()[0].text, "invalid target `localhost:99999`");
    EXPECT_EQ(error.chain()[1].text, "invalid port number");
  }
}

class ForwardValue : public testing::TestWithParam<Case> {};

TEST_P(ForwardValue, ParsesExactly) { EXPECT_EQ(spec(GetParam().input), GetParam().result); }

constexpr const char* kUse = "has no URL; use URL[,source=NAME][,event-type=TYPE]";
constexpr const char* kNot = "is not source=NAME or event-type=TYPE";

INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardValue,
    testing::Values(
        Case{"3000", "3000 |  | "},
        Case{" 3000 ", "3000 |  | "},
        Case{"3000,source=stripe,type=charge.succeeded,event-type=invoice.paid",
             "3000 | [stripe] | [charge.succeeded][invoice.paid]"},
        Case{"localhost:8080/hooks, source=x ", "localhost:8080/hooks | [x] | "},
        Case{"3000,source=a=b", "3000 | [a=b] | "},
        Case{"3000,source= x y", "3000 | [ x y] | "},
        Case{"3000,source=a,source=a,type=t,type=t", "3000 | [a][a] | [t][t]"},
        Case{"https://example.com/in,event-type=Invoice.paid", "https://example.com/in |  | [Invoice.paid]"},
        Case{"3000,", std::string("error: `` in `3000,` ") + kNot},
        Case{"3000,,source=x", std::string("error: `` in `3000,,source=x` ") + kNot},
        Case{"3000,source=", std::string("error: `source=` in `3000,source=` ") + kNot},
        Case{"3000,Source=x", std::string("error: `Source=x` in `3000,Source=x` ") + kNot},
        Case{"3000,source =x", std::string("error: `source =x` in `3000,source =x` ") + kNot},
        Case{"3000, nope ", std::string("error: `nope` in `3000, nope ` ") + kNot},
        Case{"3000,=x", std::string("error: `=x` in `3000,=x` ") + kNot},
        Case{"3000,source=x,event_type=y", std::string("error: `event_type=y` in `3000,source=x,event_type=y` ") + kNot},
        Case{"", std::string("error: `` ") + kUse},
        Case{",source=x", std::string("error: `,source=x` ") + kUse},
        Case{"  ,x", std::string("error: `  ,x` ") + kUse},
        Case{"ws://x,bad", "error: the target must be a port or an http(s) URL, got `ws://x`"},
        Case{" http:// ,source=a", "error: invalid target `http://`: empty host"}));

TEST(ForwardValue, KeepsTheUrlAsTyped) {
  const ForwardSpec parsed = parse_forward_spec(" HTTP://LocalHost:3000 ,source=shop");
  EXPECT_EQ(parsed, (ForwardSpec{"HTTP://LocalHost:3000", {"shop"}, {}}));
}

}  // namespace
}  // namespace morvanta
