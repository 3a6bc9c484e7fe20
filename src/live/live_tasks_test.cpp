/*
 * Checks the query text of a page load on its own, then runs the background tasks against a test
 * service that holds one known event. A fixture test makes a channel, runs a task to its end and
 * takes the message from the receiving end without waiting, so the task must have finished first.
 * Failures are provoked with an unknown path, event, cursor or port, and the service's own record
 * of requests shows what was really sent.
 */
#include "live/live_tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <memory>

#include "client/server_config.hpp"
#include "json/json.hpp"
#include "testutil/emulator_suite.hpp"
#include "testutil/ports.hpp"

namespace morvanta::live {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kToken = "tok_test";
constexpr const char* kEvents = "/api/projects/prj_shop/environments/env_dev/events";

// One request and the exact query it must give. The request number is left out of the query: the
// case with number 7 shows no trace of it.
struct PageQueryCase {
  PageRequest request;
  const char* query;
};

// The fields are initialised in declaration order (status, type, limit, source, cursor), which
// differs from the order of the keys in the query, so the second case would catch a mix-up. The
// third asks for 500 and gets 100.
TEST(PageQuery, KeysInOrderAndTheLimitCapped) {
  const std::vector<PageQueryCase> cases{
      {PageRequest{}, "limit=50"},
      {PageRequest{"failed", "a.b", 50, "src_1", "c2", 7},
       "limit=50&source_id=src_1&status=failed&event_type=a.b&cursor=c2"},
      {PageRequest{std::nullopt, std::nullopt, 500, std::nullopt, std::nullopt, 0},
       "limit=100"},
  };
  for (const PageQueryCase& c : cases) EXPECT_EQ(page_query(c.request), c.query);
}

// An action's notices, straight to the view's inbox.
NoticeSink to(const ToView& view) {
  // The sender is captured by copy, so the sink stays usable after the reference passed in has
  // ended. The result of the send is ignored, which lets a task finish normally when no receiver
  // is left.
  return [view](Notice notice) { view.send(std::move(notice)); };
}

class LiveTasks : public test::ServiceTest {
 protected:
  // The reset comes first, so that each test starts from the same seed plus evt_1, whatever an
  // earlier test sent.
  void SetUp() override {
    control("POST", "/_control/reset", R"({"seed": "default"})");
    records::Event event;
    event.summary.id = "evt_1";
    event.summary.source_id = "src_1";
    event.summary.received_at = json::Timestamp::parse("2024-05-01T12:00:00Z");
    event.summary.method = "POST";
    event.summary.target = "/hook";
    event.body = records::Body{"{}", "e30="};
    // The encoded event is spliced in as a JSON object, not as a quoted string.
    control("POST", "/_control/events", R"({"record": )" + encode_json(event) + "}");
  }

  ApiClient client() { return ApiClient(io.get_executor(), server_config(service->url), kToken); }

  // The one value queued; throws when there is none.
  template <class T>
  T only(UnboundedReceiver<LiveMessage>& receiver) {
    // The second receive must find the queue empty, which proves that the task posted a single
    // message. A message of another type makes std::get throw, so asking for T checks the type as
    // well.
    std::optional<LiveMessage> value = receiver.try_receive();
    EXPECT_FALSE(receiver.try_receive());
    return std::get<T>(std::move(value).value());
  }
  std::string only_notice(UnboundedReceiver<LiveMessage>& receiver) {
    return only<Notice>(receiver).text;
  }

};

TEST_F(LiveTasks, ReplayPostsTheLabel) {
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  run(replay_action_task(client(), std::string(kEvents) + "/evt_1/replays",
                         records::NewReplay{"dst_cli", std::nullopt}, "evt_1", to(sender)));
  // The label comes from the service's answer; evt_1 was created afresh in SetUp, so its first
  // replay is number 1.
  EXPECT_EQ(only_notice(receiver), "Replay #1 sent; its answer shows here as a new attempt.");
}

TEST_F(LiveTasks, ReplayFailureNamesTheEventAndTheError) {
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  run(replay_action_task(client(), "/api/nowhere", records::NewReplay{"dst_cli", std::nullopt},
                         "evt_9", to(sender)));
  // The event named is the ID passed to the task, not something read from the path, which here
  // holds no event at all.
  EXPECT_EQ(only_notice(receiver),
            "Couldn't replay evt_9: " + service->url + "/api/nowhere was not found");
}

TEST_F(LiveTasks, ResendPostsTheEditedCopyAndNamesTheNewEvent) {
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  records::NewTestEvent body{R"({"edited":true})", "PUT",
                             std::vector<std::pair<std::string, std::string>>{{"X-Tag", "1"}}, true};
  run(resend_action_task(client(), std::string(kEvents) + "/evt_1/resend", body, "evt_1", to(sender)));
  const std::string notice = only_notice(receiver);
  EXPECT_TRUE(notice.starts_with("Resent as evt_")) << notice;
  EXPECT_TRUE(notice.ends_with("; it shows here when it arrives.")) << notice;
  // The semicolon closes the ID in the searched text, so a new ID that only begins the same way,
  // such as evt_12, would not fail the check.
  EXPECT_EQ(notice.find("evt_1;"), std::string::npos);  // the new event, not the edited one
  const json::Value sent = json::parse(
      control("GET", std::string("/_control/requests?path=") + kEvents + "/evt_1/resend").body);
  // Stops the test here on a wrong count, because the next line reads the first element.
  ASSERT_EQ(sent.as_array().size(), 1u);
  // The inner quotes are escaped because the edited body travels as a string, even when it holds
  // JSON itself. The headers go as an array of pairs, which keeps their order.
  EXPECT_EQ(sent.as_array()[0].find("body")->as_string(),
            R"({"body":"{\"edited\":true}","method":"PUT","headers":[["X-Tag","1"]],"sign":true})");
}

TEST_F(LiveTasks, ResendFailureNamesTheEditedEvent) {
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  records::NewTestEvent body{"{}", "POST", std::vector<std::pair<std::string, std::string>>{}, true};
  run(resend_action_task(client(), "/api/nowhere", body, "evt_1", to(sender)));
  EXPECT_EQ(only_notice(receiver), "Couldn't resend evt_1: " + service->url + "/api/nowhere was not found");
}

TEST_F(LiveTasks, LoadEventGivesTheEventOrTheError) {
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  run(load_event_task(client(), std::string(kEvents) + "/evt_1", sender, "evt_1"));
  LoadedEvent loaded = only<LoadedEvent>(receiver);
  EXPECT_EQ(loaded.event_id, "evt_1");
  ASSERT_TRUE(std::holds_alternative<DetailLoaded>(loaded.result));
  EXPECT_EQ(std::get<DetailLoaded>(loaded.result).event.summary.target, "/hook");
  // The lines were already made by the task, when it built DetailLoaded from the answer.
  EXPECT_EQ(std::get<DetailLoaded>(loaded.result).body_lines, std::vector<std::string>{"{}"});

  // The same channel serves again, which works because the first message has been taken out. This
  // event does not exist, so the result must hold the string alternative.
  run(load_event_task(client(), std::string(kEvents) + "/evt_x", sender, "evt_x"));
  loaded = only<LoadedEvent>(receiver);
  EXPECT_EQ(loaded.event_id, "evt_x");
  EXPECT_EQ(std::get<std::string>(loaded.result), "Event not found");
}

TEST_F(LiveTasks, LoadPageCarriesTheRequestNumber) {
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  PageRequest request;
  // Any number but the default 0 would do: it shows that the task copies the number instead of
  // leaving the field untouched.
  request.request = 4;
  run(load_event_page_task(client(), sender, kEvents, request));
  LoadedPage page = only<LoadedPage>(receiver);
  EXPECT_EQ(page.request, 4u);
  ASSERT_TRUE(std::holds_alternative<records::EventPage>(page.result));
  const auto& data = std::get<records::EventPage>(page.result).data;
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].id, "evt_1");

  // The service's complaint about the cursor also proves that the cursor reached the query.
  request.cursor = "not-a-number";
  run(load_event_page_task(client(), sender, kEvents, request));
  EXPECT_EQ(std::get<std::string>(only<LoadedPage>(receiver).result), "Invalid cursor");
}

TEST_F(LiveTasks, SendToTargetReportsTheOutcome) {
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  records::Relayed request{"evt_1", "POST", "/", "", {}, "e30="};
  listen::ForwardClient forward = listen::forward_client(io.get_executor(), 2s);
  // The test service doubles as the target. It answers with 404, and that still counts as an
  // answered outcome: an HTTP error status is not a failed send.
  run(send_to_target_task(forward, sender, Url::parse(service->url), request, "evt_1"));
  LocalSendResult sent = only<LocalSendResult>(receiver);
  EXPECT_EQ(sent.event_id, "evt_1");
  ASSERT_TRUE(std::holds_alternative<listen::AnsweredOutcome>(sent.outcome.result));
  EXPECT_EQ(std::get<listen::AnsweredOutcome>(sent.outcome.result).status, 404);

  // With no listener on the port there is no status to report, so the outcome holds error text
  // instead.
  Url refused = Url::parse("http://127.0.0.1:" + std::to_string(test::unused_port()) + "/");
  run(send_to_target_task(forward, sender, refused, request, "evt_1"));
  EXPECT_TRUE(std::holds_alternative<std::string>(only<LocalSendResult>(receiver).outcome.result));
}

TEST_F(LiveTasks, NothingIsSentWhenTheViewHasGone) {
  // Empties the record of requests, so that the count at the end covers just this test's replay.
  control("DELETE", "/_control/requests");
  auto [sender, receiver] = make_unbounded_channel<LiveMessage>();
  // What reaches the view's end, counted as it is sent, for as long as that
  // end lives.
  auto reached = std::make_shared<int>(0);
  // The counter is shared with the callback, so it can still be read after the receiver and its
  // callback are gone.
  receiver.deliver_to([reached](LiveMessage) { ++*reached; }, {});
  // Shows first that the counter works; without this, an unchanged count later would prove
  // nothing.
  ASSERT_TRUE(sender.send(Notice{"while the view is there"}));
  ASSERT_EQ(*reached, 1);
  { auto gone = std::move(receiver); }

  run(replay_action_task(client(), std::string(kEvents) + "/evt_1/replays",
                         records::NewReplay{"dst_cli", std::nullopt}, "evt_1", to(sender)));
  // The task made its request and ended; its notice went nowhere.
  const json::Value requests =
      json::parse(control("GET", "/_control/requests?path=" + std::string(kEvents) + "/evt_1/replays").body);
  // The replay was still posted once: losing the view stops the notice, not the request.
  EXPECT_EQ(requests.as_array().size(), 1u);
  EXPECT_EQ(*reached, 1);
  EXPECT_FALSE(sender.send(Notice{"after the view has gone"}));
  EXPECT_EQ(*reached, 1);
}

}  // namespace
}  // namespace morvanta::live
