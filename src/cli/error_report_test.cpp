/*
 * Checks the way from an error to its final report. Each row of a table builds one error chain,
 * and a single parameterized test runs it through error_category, error_chain_text, error_hint and
 * error_exit_code in the order their results depend on each other. The separate tests at the end
 * cover hint and category rules that call for hand-picked inputs rather than a full report.
 */
#include "cli/error_report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace morvanta {
namespace {

// The hints are spelled out again here instead of being read from the table under test, so a
// changed wording fails until both places agree.
constexpr std::string_view kLogin = "Run `morvanta login` to sign in.";
constexpr std::string_view kNotFound =
    "Check the ID or name, and --project and --env; `morvanta events list` and "
    "`morvanta sources list` show what is there.";
constexpr std::string_view kUnavailable =
    "Check your connection and --server, or try again in a moment.";

// Two links, both of which count as network failures: the HTTP client's connect error and the I/O
// refusal beneath it. Their differing texts show which part of the chain a report has kept.
Error refused_connection() {
  return Error::http_client(HttpFailure::connect,
                            "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect")
      .caused_by(Error::io(std::make_error_code(std::errc::connection_refused),
                           "Connection refused"));
}

Error io(std::errc code, std::string text) { return Error::io(std::make_error_code(code), text); }

// One row: a recipe for an error and the report expected from it. The error is made by a function,
// so it is built inside the running test and not while the table is initialized. An empty hint
// means that no hint is expected.
struct Case {
  const char* name;
  std::function<Error()> make;
  std::string text;
  ErrorCategory category;
  std::optional<std::string_view> hint;
  int exit_code;
};

// The API rows walk the edges of the status rules: 500, 503 and 599 end with exit code 5 while 600
// falls back to 1, and among the 4xx rows only 401 and 404 get a category of their own. The
// refusal rows show that "Unauthorized" with a capital is not "unauthorized" and ends as
// unavailable.
const Case kCases[] = {
    {"not_signed_in", [] { return Error::not_signed_in(); }, "You are not signed in.",
     ErrorCategory::unauthorized, kLogin, 3},
    {"api_401_under_context",
     [] { return Error::api(401, "Invalid token").context("could not list sources"); },
     "could not list sources: Invalid token", ErrorCategory::unauthorized, kLogin, 3},
    {"api_404_under_two_contexts",
     [] {
       // Each context goes in front of the earlier ones, so the last one added opens the text,
       // while the 404 at the bottom still decides the category.
       return Error::api(404, "Event not found").context("could not get evt_1 in Shop (dev)")
           .context("replay failed");
     },
     "replay failed: could not get evt_1 in Shop (dev): Event not found", ErrorCategory::not_found,
     kNotFound, 4},
    {"api_404_naming_an_option",
     [] { return Error::api(404, "No project `x`; pass --project"); },
     "No project `x`; pass --project", ErrorCategory::not_found, std::nullopt, 4},
    {"api_404_naming_a_command",
     [] { return Error::api(404, "Run morvanta sources list"); }, "Run morvanta sources list",
     ErrorCategory::not_found, std::nullopt, 4},
    {"api_500", [] { return Error::api(500, "boom"); }, "boom", ErrorCategory::unavailable,
     kUnavailable, 5},
    {"api_503", [] { return Error::api(503, "down"); }, "down", ErrorCategory::unavailable,
     kUnavailable, 5},
    {"api_599", [] { return Error::api(599, "x"); }, "x", ErrorCategory::unavailable,
     kUnavailable, 5},
    {"api_600", [] { return Error::api(600, "x"); }, "x", ErrorCategory::other, std::nullopt, 1},
    {"api_400", [] { return Error::api(400, "bad"); }, "bad", ErrorCategory::other, std::nullopt,
     1},
    {"api_403", [] { return Error::api(403, "no"); }, "no", ErrorCategory::other, std::nullopt, 1},
    {"api_409", [] { return Error::api(409, "dup"); }, "dup", ErrorCategory::other, std::nullopt,
     1},
    {"api_429", [] { return Error::api(429, "slow"); }, "slow", ErrorCategory::other,
     std::nullopt, 1},
    {"refused_unauthorized", [] { return Error::refused("unauthorized", "token expired"); },
     "token expired", ErrorCategory::unauthorized, kLogin, 3},
    {"refused_not_found",
     [] { return Error::refused("not_found", "no such destination").context("listen stopped"); },
     "listen stopped: no such destination", ErrorCategory::not_found, kNotFound, 4},
    {"refused_other_case", [] { return Error::refused("Unauthorized", "nope"); }, "nope",
     ErrorCategory::unavailable, kUnavailable, 5},
    {"refused_empty_reason", [] { return Error::refused("", "closed"); }, "closed",
     ErrorCategory::unavailable, kUnavailable, 5},
    {"connection_refused",
     [] {
       // The context already carries the reason. The text stops after it, so "Connection refused"
       // appears once although the chain holds it again further down.
       return refused_connection().context("could not reach http://127.0.0.1:9: Connection refused");
     },
     "could not reach http://127.0.0.1:9: Connection refused", ErrorCategory::unavailable,
     kUnavailable, 5},
    {"timeout",
     [] {
       // No I/O cause here: the timeout kind of the HTTP error is enough for unavailable.
       return Error::http_client(HttpFailure::timeout, "Operation timed out after 30000 ms")
           .context("could not reach http://x: no answer in time");
     },
     "could not reach http://x: no answer in time", ErrorCategory::unavailable, kUnavailable, 5},
    {"decoding_failure",
     [] {
       // A decoding error cuts the text as an HTTP client error does, but it is no network
       // failure, so the exit code stays 1.
       return Error::decode(Error::json("missing field `email` at line 1 column 2"))
           .context("unexpected answer from http://x/api/session");
     },
     "unexpected answer from http://x/api/session", ErrorCategory::other, std::nullopt, 1},
    {"refused_beneath_other_http_error",
     [] {
       // HttpFailure::other does not count as a network failure by itself. The refused connection
       // beneath it does, which shows that the search goes on into links the text leaves out.
       return Error::http_client(HttpFailure::other, "redirect failed")
           .caused_by(io(std::errc::connection_refused, "Connection refused"))
           .context("could not reach http://x: Connection refused");
     },
     "could not reach http://x: Connection refused", ErrorCategory::unavailable, kUnavailable, 5},
    {"connection_reset", [] { return io(std::errc::connection_reset, "reset").context("reading"); },
     "reading: reset", ErrorCategory::other, std::nullopt, 1},
    {"host_unreachable", [] { return io(std::errc::host_unreachable, "unreachable"); },
     "unreachable", ErrorCategory::other, std::nullopt, 1},
    {"not_connected", [] { return io(std::errc::not_connected, "not connected"); },
     "not connected", ErrorCategory::unavailable, kUnavailable, 5},
    {"io_timed_out_as_cause",
     [] { return Error("relay lost").caused_by(io(std::errc::timed_out, "timed out")); },
     "relay lost: timed out", ErrorCategory::unavailable, kUnavailable, 5},
    {"system_category_refusal",
     [] {
       // The same refusal under the system category instead of the generic one. It matches because
       // comparing an error code with std::errc goes by equivalent conditions, not by identical
       // categories.
       return Error::io(std::error_code(ECONNREFUSED, std::system_category()), "refused");
     },
     "refused", ErrorCategory::unavailable, kUnavailable, 5},
    {"websocket",
     [] { return Error::websocket("protocol error").context("relay session ended"); },
     "relay session ended: protocol error", ErrorCategory::unavailable, kUnavailable, 5},
    {"three_plain_messages", [] { return Error("C").context("B").context("A"); }, "A: B: C",
     ErrorCategory::other, std::nullopt, 1},
    {"line_breaks_and_full_stops_kept", [] { return Error("two\nlines.").context("First."); },
     "First.: two\nlines.", ErrorCategory::other, std::nullopt, 1},
    {"bare_http_client_error_shown_whole", [] { return refused_connection(); },
     "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect: Connection refused",
     ErrorCategory::unavailable, kUnavailable, 5},
};

class ErrorReportTest : public testing::TestWithParam<Case> {};

TEST_P(ErrorReportTest, ReportsCategoryTextHintAndExitCode) {
  const Case& c = GetParam();
  Error error = c.make();
  ErrorCategory category = error_category(error);
  std::string text = error_chain_text(error);
  EXPECT_EQ(category, c.category);
  EXPECT_EQ(text, c.text);
  // The hint is asked for with the computed category and text, not the expected ones, so an error
  // in either can show up here as well.
  EXPECT_EQ(error_hint(category, text), c.hint);
  EXPECT_EQ(error_exit_code(category), c.exit_code);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chains, ErrorReportTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "x" holds neither "morvanta " nor "--", so the missing hint comes from the category itself.
TEST(ErrorHint, OtherNeverHasAHint) { EXPECT_EQ(error_hint(ErrorCategory::other, "x"), std::nullopt); }

TEST(ErrorHint, LooksForTheProgramNameFollowedByABlank) {
  EXPECT_EQ(error_hint(ErrorCategory::unauthorized, "morvanta-cli failed"), kLogin);
  EXPECT_EQ(error_hint(ErrorCategory::unauthorized, "see morvanta login"), std::nullopt);
  // A lone hyphen leaves the hint in place, while two in a row drop it even inside a word.
  EXPECT_EQ(error_hint(ErrorCategory::unavailable, "a - b"), kUnavailable);
  EXPECT_EQ(error_hint(ErrorCategory::unavailable, "a--b"), std::nullopt);
}

TEST(ErrorCategory, LooksOnlyAtTheUnderlyingErrorForApiStatus) {
  // An API error that is only a cause of a plain error does not decide.
  Error error = Error("sign-in failed").caused_by(Error::api(401, "nope"));
  // The plain error on top has no rule of its own, and the search that follows looks for network
  // failures only, so the 401 yields neither unauthorized nor unavailable.
  EXPECT_EQ(error_category(error), ErrorCategory::other);
}

}  // namespace
}  // namespace morvanta
