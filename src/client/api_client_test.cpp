/*
 * Runs ApiClient against an emulator over real HTTP and checks both ends of a call: what the
 * caller gets back, and what the emulator recorded. A test may first plant a fault through the
 * control endpoint, then runs a coroutine and looks at the decoded record, the error chain or the
 * recorded requests. SetUp restores the default seed before each test, because some tests change
 * the emulator's state. The chain checks read from the outside in: the first link is what the user
 * sees, the last one the cause.
 */
#include "client/api_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "records/account.hpp"
#include "records/sources.hpp"
#include "testutil/emulator_suite.hpp"
#include "testutil/ports.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kToken = "tok_test";  // the emulator's default account
// Serves both as the URL to post to and as the path by which the recorded request is found again.
constexpr const char* kSources = "/api/projects/prj_shop/environments/env_dev/sources";

class ApiClientTest : public test::ServiceTest {
 protected:
  // One test deletes the session and another adds a source, so each test starts by putting the
  // seed back.
  void SetUp() override {
    control("POST", "/_control/reset", R"({"seed": "default"})");
  }

  // Gives the thrown Error back by value, so that a test can examine its chain outside the catch
  // block. An exception of another type passes through. ADD_FAILURE marks the test as failed
  // without leaving the function, hence the plain error returned after it.
  template <typename T>
  Error failure(asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const Error& error) {
      return error;
    }
    ADD_FAILURE() << "the call did not fail";
    return Error("no error");
  }

  // Passing std::nullopt builds a client without a token; leaving the argument out gives the
  // emulator's default account.
  ApiClient client(std::optional<std::string> token = kToken,
                   std::chrono::milliseconds timeout = api_timeout) {
    return ApiClient(io.get_executor(), server_config(service->url), std::move(token), timeout);
  }

  // The fault's path carries no query: one planted for /api/session also meets a request for
  // /api/session?x=1.
  void fault(const std::string& json) { control("POST", "/_control/faults", json); }

  // The requests the emulator received at `path`.
  json::Array received(std::string_view path) {
    // The path is put into the query string unescaped, so it must not contain characters such as &
    // or #.
    return json::parse(control("GET", "/_control/requests?path=" + std::string(path)).body)
        .as_array();
  }

  // The name must be given in lower case: the recorded key is lowered before the comparison, the
  // argument is not. All matches are returned, so comparing with a one-element vector also proves
  // that the header was sent just once.
  static std::vector<std::string> header_values(const json::Value& request, std::string_view name) {
    std::vector<std::string> values;
    for (const json::Value& pair : request.find("headers")->as_array()) {
      std::string key = pair.as_array()[0].as_string();
      // std::tolower is undefined for negative values, which a signed char can hold, hence the
      // cast to unsigned char first.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == name) values.push_back(pair.as_array()[1].as_string());
    }
    return values;
  }

  std::string base() const { return service->url; }

};

TEST_F(ApiClientTest, GetsAndDecodesARecord) {
  ApiClient api = client();
  records::Session session = run(api_get_json<records::Session>(api, "/api/session"));
  EXPECT_EQ(session.user.email, "dev@example.com");
  // An ASSERT rather than an EXPECT, so that an empty list ends the test before the next line
  // indexes into it.
  ASSERT_EQ(session.organizations.size(), 1u);
  EXPECT_EQ(session.organizations[0].projects[0].name, "Shop");
}

TEST_F(ApiClientTest, SendsUserAgentAndBearerToken) {
  ApiClient api = client();
  run(api_get_json<records::Session>(api, "/api/session"));
  json::Array requests = received("/api/session");
  ASSERT_EQ(requests.size(), 1u);
  // The version is spelled out here and again in CopiesShareOneHttpClient; both must follow a
  // version change.
  EXPECT_EQ(header_values(requests[0], "user-agent"), std::vector<std::string>{"morvanta-cli/0.2.0"});
  EXPECT_EQ(header_values(requests[0], "authorization"), std::vector<std::string>{"Bearer tok_test"});
}

// A missing token is not caught on the client's side: the request goes out, the emulator answers
// 401, and the record shows no header at all rather than an empty one.
TEST_F(ApiClientTest, WithoutATokenSendsNoAuthorization) {
  ApiClient api = client(std::nullopt);
  Error error = failure(api_get_json<records::Session>(api, "/api/session"));
  EXPECT_EQ(api_error_status(error), 401);
  json::Array requests = received("/api/session");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(header_values(requests[0], "authorization").empty());
}

TEST_F(ApiClientTest, PostsACompactJsonBody) {
  ApiClient api = client();
  records::NewSource body;
  body.name = "shopify";
  records::Source created = run(api_post_json<records::Source>(api, kSources, body));
  EXPECT_EQ(created.name, "shopify");
  json::Array requests = received(kSources);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("method")->as_string(), "POST");
  // Compared byte for byte with the encoder's output, so added white space would fail the test.
  EXPECT_EQ(requests[0].find("body")->as_string(), encode_json(body));
  EXPECT_EQ(header_values(requests[0], "content-type"), std::vector<std::string>{"application/json"});
}

// The call returns nothing to check, so its effect is read from the next request: the same token
// now gets a 401.
TEST_F(ApiClientTest, SendWithoutBodyDropsTheAnswer) {
  ApiClient api = client();
  run(api_send_no_body(api, "DELETE", "/api/session"));
  // The token is gone now.
  EXPECT_EQ(api_error_status(failure(api_get_json<records::Session>(api, "/api/session"))), 401);
}

struct StatusCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* fault;     // JSON fields of the emulator's fault, besides the path
  std::uint16_t status;
  const char* detail;    // "{url}" stands for the full request URL
};

// Uses WithParamInterface instead of TestWithParam, which would bring in a second testing::Test
// base beside the fixture's own.
class ApiErrorTest : public ApiClientTest, public ::testing::WithParamInterface<StatusCase> {};

// The query ?x=1 shows that the URL in a message includes the query. For not_found_without_detail
// the expected text becomes base() followed by "/api/session?x=1 was not found".
TEST_P(ApiErrorTest, MapsTheAnswer) {
  const StatusCase& c = GetParam();
  fault(std::string(R"({"path": "/api/session", )") + c.fault + "}");
  ApiClient api = client();
  Error error = failure(api_get_json<records::Session>(api, "/api/session?x=1"));
  std::string detail = c.detail;
  if (auto at = detail.find("{url}"); at != std::string::npos) {
    detail.replace(at, 5, base() + "/api/session?x=1");
  }
  // An answer with an error status stands alone in the chain, without a "could not reach" link
  // around it.
  ASSERT_EQ(error.chain().size(), 1u) << error.what();
  EXPECT_EQ(error.underlying().kind, ErrorKind::api);
  EXPECT_EQ(error.underlying().status, c.status);
  EXPECT_EQ(error.underlying().detail, detail);
  EXPECT_EQ(error.what(), detail);
  // The context goes on a copy; the status must still be found beneath the added link.
  EXPECT_EQ(api_error_status(Error(error).context("could not list")), c.status);
}

// A detail that is a string is used as it is, even when empty. Without one, 404 has its own
// wording and the other statuses give their number and phrase. A list as detail, or an HTML body,
// counts as having none.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ApiErrorTest,
    ::testing::Values(
        StatusCase{"unauthorized_with_detail", R"("status": 401, "detail": "Token expired")", 401,
                   "Token expired"},
        StatusCase{"not_found_with_detail", R"("status": 404, "detail": "No such thing")", 404,
                   "No such thing"},
        StatusCase{"empty_detail_is_kept", R"("status": 404, "detail": "")", 404, ""},
        StatusCase{"not_found_without_detail", R"("status": 404)", 404, "{url} was not found"},
        StatusCase{"detail_that_is_a_list",
                   R"("status": 422, "body": "{\"detail\": [{\"msg\": \"x\"}]}", "content_type": "application/json")",
                   422, "{url} answered 422 Unprocessable Entity"},
        StatusCase{"html_error_page",
                   R"("status": 500, "body": "<html>oops</html>", "content_type": "text/html")", 500,
                   "{url} answered 500 Internal Server Error"},
        StatusCase{"unavailable_with_detail", R"("status": 503, "detail": "maintenance")", 503,
                   "maintenance"},
        StatusCase{"unavailable_without_detail", R"("status": 503)", 503,
                   "{url} answered 503 Service Unavailable"},
        StatusCase{"too_many_requests", R"("status": 429)", 429,
                   "{url} answered 429 Too Many Requests"},
        StatusCase{"status_without_a_phrase", R"("status": 599)", 599,
                   "{url} answered 599 <unknown status code>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiClientTest, RefusedConnectionNamesTheApiBase) {
  ServerConfig config = server_config("http://127.0.0.1:" + std::to_string(test::unused_port()));
  ApiClient api(io.get_executor(), config, kToken);
  Error error = failure(api_get_json<records::Session>(api, "/api/session"));
  // Compares just the opening of what(), as long as the first link's text, so the wording of
  // deeper links doesn't matter.
  EXPECT_EQ(std::string(error.what()).substr(0, error.chain()[0].text.size()),
            "could not reach " + request_url(config, "") + ": Connection refused");
  EXPECT_EQ(error.chain()[0].kind, ErrorKind::context);
  EXPECT_EQ(error.underlying().kind, ErrorKind::http_client);
  EXPECT_EQ(error.underlying().http, HttpFailure::connect);
}

TEST_F(ApiClientTest, NoAnswerInTime) {
  fault(R"({"path": "/api/session", "hang": true})");
  // With the default timeout, 30 seconds, the hanging request would hold up the test that long.
  ApiClient api = client(kToken, 300ms);
  Error error = failure(api_get_json<records::Session>(api, "/api/session"));
  EXPECT_EQ(error.chain()[0].text, "could not reach " + base() + ": no answer in time");
  EXPECT_EQ(error.underlying().http, HttpFailure::timeout);
}

// The connection is made but closed without an answer, so the failure is neither connect nor
// timeout, though the message still begins with "could not reach".
TEST_F(ApiClientTest, ClosedConnectionNamesLibcurlsReason) {
  fault(R"({"path": "/api/session", "close": true})");
  ApiClient api = client();
  Error error = failure(api_get_json<records::Session>(api, "/api/session"));
  EXPECT_EQ(error.chain()[0].text, "could not reach " + base() + ": Empty reply from server");
  EXPECT_EQ(error.underlying().http, HttpFailure::other);
}

// The body is well-formed JSON, but its user object lacks the fields of the record, so the failure
// comes from decoding and not from the transfer.
TEST_F(ApiClientTest, SuccessThatDoesNotDecodeIsAnUnexpectedAnswer) {
  fault(R"({"path": "/api/session", "status": 200, "body": "{\"user\": {}}", "content_type": "application/json"})");
  ApiClient api = client();
  Error error = failure(api_get_json<records::Session>(api, "/api/session"));
  EXPECT_EQ(error.chain()[0].text, "unexpected answer from " + base() + "/api/session");
  EXPECT_EQ(error.chain()[1].kind, ErrorKind::decode);
  EXPECT_EQ(error.chain().back().kind, ErrorKind::json);
}

TEST_F(ApiClientTest, EmptySuccessFailsToDecodeButIsFineWithoutBody) {
  fault(R"({"path": "/api/session", "status": 204})");
  ApiClient api = client();
  Error error = failure(api_get_json<records::Session>(api, "/api/session"));
  EXPECT_EQ(error.chain()[0].text, "unexpected answer from " + base() + "/api/session");
  // Planted again for the second request, so the test doesn't depend on whether the first one used
  // the fault up.
  fault(R"({"path": "/api/session", "status": 204})");
  run(api_send_no_body(api, "GET", "/api/session"));
}

TEST_F(ApiClientTest, BodyCutShortIsAnUnexpectedAnswer) {
  fault(R"({"path": "/api/session", "truncate": true})");
  ApiClient api = client();
  Error error = failure(api_get_json<records::Session>(api, "/api/session"));
  EXPECT_EQ(error.chain()[0].text, "unexpected answer from " + base() + "/api/session");
  // The cause is the broken transfer, not a decode error as for a complete body that doesn't fit.
  EXPECT_EQ(error.chain()[1].kind, ErrorKind::http_client);
}

// Zero is no HTTP status, so a caller can compare the result with 401 without first checking the
// error's kind.
TEST_F(ApiClientTest, ApiErrorStatusOfOtherErrorsIsZero) {
  EXPECT_EQ(api_error_status(Error("plain")), 0);
  EXPECT_EQ(api_error_status(Error::http_client(HttpFailure::connect, "x").context("could not reach")),
            0);
}

TEST_F(ApiClientTest, CopiesShareOneHttpClient) {
  ApiClient api = client();
  ApiClient copy = api;
  // Compares addresses, not values: both clients must reach the very same settings object.
  EXPECT_EQ(&api.http().settings(), &copy.http().settings());
  EXPECT_EQ(api.http().settings().user_agent, "morvanta-cli/0.2.0");
  EXPECT_EQ(api.http().settings().timeout, 30s);
}

}  // namespace
}  // namespace morvanta
