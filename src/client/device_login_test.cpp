/*
 * Runs the device login against scripted service answers and a fake clock, so that no test waits
 * or needs a network. Harness supplies the hooks, records what each was given, and turns the
 * outcome into one string: "ok" or the error's text. A test sets the Harness fields first, calls
 * run, then checks the result, the printed text and the recorded sleeps, polls and tokens. The
 * tables and single tests after it cover failed polls, refusals, expiry and values near the
 * integer limits.
 */
#include "client/device_login.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <sstream>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "testutil/run.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using records::DeviceLogin;
using records::DeviceToken;
using records::DeviceTokenStatus;
using Clock = DeviceLoginIo::Clock;
using Answer = std::variant<DeviceToken, Error>;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

DeviceToken pending() { return DeviceToken{DeviceTokenStatus::pending, {}, {}, {}}; }
// Passing nullopt leaves out the token or the user, which gives the incomplete approvals that some
// tests need.
DeviceToken approved(std::optional<std::string> token = "tok-1",
                     std::optional<std::string> email = "ada@example.com") {
  DeviceToken t{DeviceTokenStatus::approved, std::move(token), {}, {}};
  if (email) t.user = records::User{"u1", *email, std::nullopt, false};
  return t;
}

// A sign-in against scripted answers, on a clock that moves only by sleeping.
struct Harness {
  // The last two numbers are the code's lifetime and the polling interval in seconds. Tests that
  // change neither should see sleeps of 2.
  DeviceLogin login{"dev-code", "ABCD-EFGH", "https://svc.test/device",
                    "https://svc.test/device?code=ABCD-EFGH", 600, 2};
  std::optional<Error> start_error;
  // Each poll takes one entry from the front; an Error entry is thrown instead of returned.
  std::deque<Answer> answers;
  bool browser_result = true;
  std::optional<std::filesystem::path> stored_in;
  std::optional<Error> store_error;
  std::vector<std::string> signed_out;

  // Starts away from zero, so a deadline computed without adding the current time would show up as
  // expired.
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  std::vector<std::int64_t> sleeps;  // seconds
  std::vector<std::string> opened;
  std::vector<std::string> polled_codes;
  std::vector<std::string> stored;
  std::optional<std::string> client_name;
  std::ostringstream out;

  // Call it once per Harness: the answers are used up and the recorded lists and output are not
  // cleared.
  std::string run(bool open_browser = true) {
    DeviceLoginIo io;
    io.start = [this](records::DeviceLoginRequest req) -> asio::awaitable<DeviceLogin> {
      client_name = req.client;
      if (start_error) throw *start_error;
      co_return login;
    };
    io.poll = [this](records::DeviceTokenRequest req) -> asio::awaitable<DeviceToken> {
      polled_codes.push_back(req.device_code);
      // With the script used up the code stays pending, so a login that is not approved ends
      // through its deadline instead of hanging.
      if (answers.empty()) co_return pending();
      Answer a = std::move(answers.front());
      // Removed before a possible throw, so a failed poll uses up its answer and the next poll
      // sees the following one.
      answers.pop_front();
      if (auto* e = std::get_if<Error>(&a)) throw *e;
      co_return std::get<DeviceToken>(a);
    };
    io.open_browser = [this](std::string url) -> asio::awaitable<bool> {
      opened.push_back(url);
      co_return browser_result;
    };
    io.sleep = [this](Clock::duration d) -> asio::awaitable<void> {
      sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      // The comparison with the remaining room comes first because adding a very long sleep could
      // overflow the clock's signed count.
      now = d >= Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
      co_return;
    };
    io.now = [this] { return now; };
    io.store = [this](const std::string& token) {
      // Recorded before the scripted failure, so the list shows attempts to store as well as
      // successes.
      stored.push_back(token);
      if (store_error) throw *store_error;
      return stored_in;
    };
    io.sign_out = [this](std::string token) -> asio::awaitable<void> {
      signed_out.push_back(std::move(token));
      co_return;
    };
    io.print = [this](std::string_view text) { out << text; };
    try {
      // The hooks capture this Harness and io is a local, so the coroutine has to finish before
      // run returns.
      test::run_to_end(run_device_login(io, open_browser, "http://svc.test"));
    } catch (const Error& e) {
      return e.what();
    }
    return "ok";
  }
};

// Expected output up to the first poll when the browser was started, with the default code and
// link.
const std::string intro =
    "Confirm this code in your browser: ABCD-EFGH\n"
    "Opened https://svc.test/device?code=ABCD-EFGH\n"
    "Waiting for confirmation...\n";

TEST(DeviceLogin, PendingThenApprovedStoresTheTokenAndNamesTheUser) {
  Harness h;
  h.answers = {pending(), approved()};
  EXPECT_EQ(h.run(), "ok");
  EXPECT_EQ(h.out.str(), intro + "Signed in as ada@example.com.\n");
  EXPECT_EQ(h.stored, std::vector<std::string>{"tok-1"});
  // The first poll also comes after a full wait, hence two sleeps for two answers.
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(h.polled_codes, (std::vector<std::string>{"dev-code", "dev-code"}));
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://svc.test/device?code=ABCD-EFGH"});
  // Only the start is compared, because the rest depends on the host name of the machine running
  // the test.
  EXPECT_TRUE(h.client_name && h.client_name->starts_with("morvanta CLI"));
  EXPECT_EQ(h.out.str().find("tok-1"), std::string::npos);  // the token is never shown
}

TEST(DeviceLogin, TokenInTheFileNamesThePath) {
  Harness h;
  h.answers = {approved()};
  h.stored_in = std::filesystem::path("/home/ada/.config/morvanta/credentials.json");
  EXPECT_EQ(h.run(), "ok");
  EXPECT_EQ(h.out.str(), intro +
                             "Signed in as ada@example.com.\n"
                             "No keychain here; the login is in "
                             "/home/ada/.config/morvanta/credentials.json (owner-only).\n");
}

TEST(DeviceLogin, WithoutTheBrowserTheLinkIsToOpenByHand) {
  Harness h;
  h.answers = {approved()};
  EXPECT_EQ(h.run(/*open_browser=*/false), "ok");
  EXPECT_TRUE(h.opened.empty());
  EXPECT_EQ(h.out.str(),
            "Confirm this code in your browser: ABCD-EFGH\n"
            "Open https://svc.test/device?code=ABCD-EFGH\n"
            "Waiting for confirmation...\n"
            "Signed in as ada@example.com.\n");
}

TEST(DeviceLogin, ABrowserThatFailsToStartLeavesTheLinkToOpenByHand) {
  Harness h;
  h.browser_result = false;
  h.answers = {approved()};
  EXPECT_EQ(h.run(), "ok");
  EXPECT_EQ(h.opened.size(), 1u);
  // The leading line break and the space after "Open" keep this from matching the "Opened" line.
  EXPECT_NE(h.out.str().find("\nOpen https://svc.test/device?code=ABCD-EFGH\n"), std::string::npos);
}

TEST(DeviceLogin, ApprovedWithoutAUserPrintsAnEmptyName) {
  Harness h;
  h.answers = {approved("tok", std::nullopt)};
  EXPECT_EQ(h.run(), "ok");
  EXPECT_EQ(h.out.str(), intro + "Signed in as .\n");
}

TEST(DeviceLogin, ApprovedWithoutATokenStoresNothing) {
  Harness h;
  h.answers = {approved(std::nullopt)};
  EXPECT_EQ(h.run(), "the API approved without a token");
  EXPECT_TRUE(h.stored.empty());
}

TEST(DeviceLogin, ATokenThatCannotBeKeptIsSignedOutAgain) {
  Harness h;
  h.answers = {approved()};
  h.store_error = Error("writing /cfg/credentials.json: No space left on device");
  // The store's own message must come through unchanged, with nothing added about the sign-out.
  EXPECT_EQ(h.run(), "writing /cfg/credentials.json: No space left on device");
  EXPECT_EQ(h.signed_out, std::vector<std::string>{"tok-1"});
  EXPECT_EQ(h.out.str(), intro);  // no "Signed in" line
}

TEST(DeviceLogin, AKeptTokenIsNotSignedOut) {
  Harness h;
  h.answers = {approved()};
  EXPECT_EQ(h.run(), "ok");
  EXPECT_TRUE(h.signed_out.empty());
}

TEST(DeviceLogin, EachTooManyRequestsWaitsFiveSecondsLonger) {
  Harness h;
  h.answers = {Error::api(429, "slow down"), Error::api(429, "slow down"), pending(), approved()};
  EXPECT_EQ(h.run(), "ok");
  // The waits grow from 2 to 7 to 12. The pending answer then leaves the interval at 12 and does
  // not bring it back to 2.
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{2, 7, 12, 12}));
}

TEST(DeviceLogin, AnIntervalOfZeroPollsEverySecond) {
  Harness h;
  h.login.interval = 0;
  h.answers = {pending(), approved()};
  EXPECT_EQ(h.run(), "ok");
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{1, 1}));
}

// One kind of poll failure that the login must survive; the name becomes the suffix of the test's
// name.
struct PassedOver {
  std::string name;
  Error error;
};

class DeviceLoginPassesOver : public testing::TestWithParam<PassedOver> {};

TEST_P(DeviceLoginPassesOver, AFailedPollThatIsNotARefusal) {
  Harness h;
  // The failure comes twice in a row, which shows that failures are not counted towards giving up.
  h.answers = {GetParam().error, GetParam().error, approved()};
  EXPECT_EQ(h.run(), "ok");
  // Unlike a 429, these failures leave the interval alone.
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{2, 2, 2}));
  EXPECT_EQ(h.stored, std::vector<std::string>{"tok-1"});
}

// The rows cover other statuses, one of them wrapped in context, and errors that carry no service
// status of their own: no connection and an unreadable answer.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLoginPassesOver,
    testing::Values(
        PassedOver{"Status500", Error::api(500, "http://svc.test/api/auth/device/token answered 500")},
        PassedOver{"Status401", Error::api(401, "nope").context("wrapped")},
        PassedOver{"Status400", Error::api(400, "bad")},
        PassedOver{"NoAnswer", Error("could not reach http://svc.test: connection refused")
                                   .caused_by(Error::http_client(HttpFailure::connect, "refused"))},
        PassedOver{"Unreadable", Error("unexpected answer from http://svc.test/api/auth/device/token")
                                     .caused_by(Error::json("missing field `status` at line 1 column 2"))}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceLogin, ARefusalEndsTheSignInWithTheServicesText) {
  for (std::uint16_t status : {403, 404}) {
    Harness h;
    // The pending answer first shows that a refusal also ends a login that is already being
    // polled.
    h.answers = {pending(), Error::api(status, "The code was denied.")};
    EXPECT_EQ(h.run(), "The code was denied.") << status;
    EXPECT_TRUE(h.stored.empty());
  }
}

TEST(DeviceLogin, GivesUpOnceTheCodeHasExpired) {
  Harness h;
  h.login.expires_in = 5;
  h.login.interval = 2;
  EXPECT_EQ(h.run(), "The code expired before it was confirmed. Run `morvanta login` again.");
  // Polls at 2 and 4 seconds; the third wait ends at 6, past the deadline.
  EXPECT_EQ(h.polled_codes.size(), 2u);
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{2, 2, 2}));
}

TEST(DeviceLogin, AnExpiryOfZeroNeverPolls) {
  Harness h;
  h.login.expires_in = 0;
  // The deadline equals the starting time, so the single sleep of 2 seconds already reaches it.
  EXPECT_EQ(h.run(), "The code expired before it was confirmed. Run `morvanta login` again.");
  EXPECT_TRUE(h.polled_codes.empty());
}

TEST(DeviceLogin, HugeLifetimeAndIntervalSaturate) {
  Harness h;
  h.login.expires_in = u64_max;
  // Adding 5 to this would wrap round to 1, so the 429 that follows must raise the interval to the
  // maximum instead.
  h.login.interval = u64_max - 3;
  h.answers = {Error::api(429, "slow"), approved()};
  EXPECT_EQ(h.run(), "ok");
  // Both waits are capped. Together they move the clock by about 200 years, still short of the
  // saturated deadline, so the second poll takes place.
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{longest_poll_wait.count(), longest_poll_wait.count()}));
}

TEST(DeviceLogin, ServiceWithoutSignInNamesTheServer) {
  Harness h;
  h.start_error = Error::api(404, "http://api.test/api/auth/device was not found");
  EXPECT_EQ(h.run(),
            "http://svc.test doesn't offer sign-in yet. Use `morvanta listen <port>` for the preview.");
  // Nothing may be printed before the service has issued a code.
  EXPECT_EQ(h.out.str(), "");
}

TEST(DeviceLogin, OtherStartFailuresGetContext) {
  Harness h;
  h.start_error = Error::api(500, "boom");
  EXPECT_EQ(h.run(), "could not start the login: boom");
  EXPECT_EQ(h.out.str(), "");
}

TEST(SaturatingAfter, ClampsAtTheClocksEnd) {
  const auto t = Clock::time_point(std::chrono::hours(5));
  EXPECT_EQ(saturating_after(t, 10), t + std::chrono::seconds(10));
  EXPECT_EQ(saturating_after(t, u64_max), Clock::time_point::max());
  // This count fits a signed 64-bit number as seconds, but not once it is converted to a
  // nanosecond clock's ticks.
  EXPECT_EQ(saturating_after(t, std::numeric_limits<std::int64_t>::max() / 2), Clock::time_point::max());
  // With no room left even adding 0 takes the clamping branch.
  EXPECT_EQ(saturating_after(Clock::time_point::max(), 0), Clock::time_point::max());
}

TEST(LoginClientName, NamesTheHost) {
  EXPECT_EQ(login_client_name("build-01"), "morvanta CLI on build-01");
  EXPECT_EQ(login_client_name(""), "morvanta CLI");
}

}  // namespace
}  // namespace morvanta
