#include "listen/instant.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/api_client.hpp"
#include "client/string_map_file.hpp"
#include "json/json.hpp"
#include "testutil/scoped_env.hpp"
#include "testutil/emulator_suite.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta::listen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kKey = "https://relay.example.test";
constexpr const char* kLater = "2999-01-01T00:00:00Z";

// Against the emulator, with instants.json in a fresh directory.
class ObtainTemporaryUrl : public test::ServiceTest {
 protected:
  void SetUp() override { control("POST", "/_control/reset", R"({"seed": "default"})"); }

  // A temporary URL the service knows, with this token.
  void seed(const std::string& token, const std::string& expires_at = kLater,
            const std::string& destination = R"("dst_seeded")") {
    control("POST", "/_control/instants/seed",
            R"({"record": {"token": ")" + token + R"(", "url": "https://in.example.test/s", )"
            R"("view_url": "https://app.example.test/i/s", "expires_at": ")" + expires_at +
                R"(", "destination_id": )" + destination + "}}");
  }

  void fault(const std::string& json) { control("POST", "/_control/faults", json); }

  // "METHOD path" of the temporary-URL requests, oldest first.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    const auto log = json::parse(control("GET", "/_control/requests?path=/api/instant*").body);
    for (const auto& r : log.as_array()) {
      out.push_back(r.find("method")->as_string() + " " + r.find("path")->as_string() + " " +
                    r.find("body")->as_string());
    }
    return out;
  }

  TemporaryUrl obtain(bool fresh = false, bool with_store = true) {
    ApiClient client(io.get_executor(), server_config(service->url), std::nullopt);
    std::optional<InstantStore> store;
    if (with_store) store = this->store;
    return run(obtain_temporary_url(client, store, kKey, fresh));
  }

  std::string failure(bool fresh = false) {
    try {
      obtain(fresh);
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  }

  StringMap saved() const { return read_string_map(store.path); }
  void save(const std::string& token) { write_string_map(store.path, {{kKey, token}}); }

  test::TempDir dir;
  InstantStore store{dir.path() / "instants.json"};
};

TEST_F(ObtainTemporaryUrl, FirstRunMakesAUrlAndSavesItsToken) {
  const TemporaryUrl url = obtain();
  EXPECT_EQ(requests(), (std::vector<std::string>{R"(POST /api/instant {"cli":true})"}));
  EXPECT_TRUE(url.destination_id.has_value());
  EXPECT_EQ(saved(), (StringMap{{kKey, url.token}}));
}

TEST_F(ObtainTemporaryUrl, ASavedUrlTheServiceKnowsIsResumed) {
  seed("it_saved");
  save("it_saved");
  const TemporaryUrl url = obtain();
  EXPECT_EQ(requests(),
            (std::vector<std::string>{R"(POST /api/instant/view {"token":"it_saved"})"}));
  EXPECT_EQ(url.token, "it_saved");
  EXPECT_EQ(url.url, "https://in.example.test/s");
  EXPECT_EQ(url.view_url, "https://app.example.test/i/s");
  EXPECT_EQ(url.expires_at.to_rfc3339(), kLater);
  EXPECT_EQ(url.destination_id, "dst_seeded");
  EXPECT_EQ(saved(), (StringMap{{kKey, "it_saved"}}));
}

TEST_F(ObtainTemporaryUrl, AnUnknownExpiredOrDestinationlessUrlIsReplaced) {
  seed("it_expired", "2001-01-01T00:00:00Z");
  seed("it_lost", kLater, "null");
  for (const char* token : {"it_unknown", "it_expired", "it_lost"}) {
    control("DELETE", "/_control/requests");
    save(token);
    const TemporaryUrl url = obtain();
    const auto log = requests();
    ASSERT_EQ(log.size(), 2u) << token;
    EXPECT_EQ(log[1], R"(POST /api/instant {"cli":true})") << token;
    EXPECT_NE(url.token, token);
    EXPECT_EQ(saved(), (StringMap{{kKey, url.token}})) << token;
  }
}

TEST_F(ObtainTemporaryUrl, NewSkipsTheSavedUrlAndReplacesIt) {
  seed("it_saved");
  save("it_saved");
  const TemporaryUrl url = obtain(/*fresh=*/true);
  EXPECT_EQ(requests(), (std::vector<std::string>{R"(POST /api/instant {"cli":true})"}));
  EXPECT_EQ(saved(), (StringMap{{kKey, url.token}}));
}

TEST_F(ObtainTemporaryUrl, AServerErrorOfTheViewEndsItAndKeepsTheToken) {
  save("it_saved");
  fault(R"({"method": "POST", "path": "/api/instant/view", "status": 500, "detail": "down"})");
  EXPECT_EQ(failure(), "down");
  EXPECT_EQ(saved(), (StringMap{{kKey, "it_saved"}}));
}

TEST_F(ObtainTemporaryUrl, ANewUrlWithoutDestinationFailsAfterItsTokenIsSaved) {
  fault(R"({"method": "POST", "path": "/api/instant", "status": 201, "content_type": "application/json",)"
        R"( "body": "{\"token\": \"it_bare\", \"url\": \"u\", \"view_url\": \"v\", \"expires_at\": \"2999-01-01T00:00:00Z\"}"})");
  EXPECT_EQ(failure(), "the server made a URL without a CLI destination");
  EXPECT_EQ(saved(), (StringMap{{kKey, "it_bare"}}));
}

TEST_F(ObtainTemporaryUrl, AFailedCreationSaysWhatItTried) {
  fault(R"({"method": "POST", "path": "/api/instant", "status": 404})");
  EXPECT_EQ(failure(), "could not get a temporary URL: " + service->url +
                           "/api/instant was not found");
  EXPECT_FALSE(std::filesystem::exists(store.path));
}

TEST_F(ObtainTemporaryUrl, WithoutAStoreNothingIsReadOrSaved) {
  seed("it_saved");
  save("it_saved");
  obtain(/*fresh=*/false, /*with_store=*/false);
  EXPECT_EQ(requests(), (std::vector<std::string>{R"(POST /api/instant {"cli":true})"}));
  EXPECT_EQ(saved(), (StringMap{{kKey, "it_saved"}}));
}

TEST(LocalTimeText, ShowsTheLocalOffsetAndKeepsWhatDoesNotParse) {
  test::ScopedEnv tz("TZ", "XYZ-05:30");
  EXPECT_EQ(local_time_text("2024-05-02T12:00:00Z"), "2024-05-02 17:30 +05:30");
  test::ScopedEnv west("TZ", "ABC+03");
  EXPECT_EQ(local_time_text("2024-05-02T01:00:00+00:00"), "2024-05-01 22:00 -03:00");
  EXPECT_EQ(local_time_text("tomorrow"), "tomorrow");
}

TEST(PreviewHeader, NamesTheUrlTheTargetThePageAndTheExpiry) {
  test::ScopedEnv tz("TZ", "UTC0");
  TemporaryUrl url{"it", "https://in.example.test/abc", "https://app.example.test/i/abc",
                   json::Timestamp::parse("2024-05-02T12:00:00Z"), "dst"};
  EXPECT_EQ(preview_header(url, Url::parse("http://localhost:3000/")),
            "Forwarding https://in.example.test/abc -> http://localhost:3000\n"
            "Live page:  https://app.example.test/i/abc\n"
            "Expires 2024-05-02 12:00 +00:00. Events are stored; sign up from the live page to "
            "keep the URL and its events.\n"
            "\n");
}

TEST(PreviewHeader, NeverShowsTheTargetsCredentials) {
  test::ScopedEnv tz("TZ", "UTC0");
  TemporaryUrl url{"it", "https://in.example.test/abc", "https://app.example.test/i/abc",
                   json::Timestamp::parse("2024-05-02T12:00:00Z"), "dst"};
  const std::string header = preview_header(url, Url::parse("http://user:secret@localhost:3000/h"));
  EXPECT_TRUE(header.starts_with("Forwarding https://in.example.test/abc -> http://localhost:3000/h\n"))
      << header;
  EXPECT_EQ(header.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace morvanta::listen
