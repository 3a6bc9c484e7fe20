#include "records/phoenix.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace morvanta::records {
namespace {

TEST(PhoenixMessage, EncodesTheFiveElementArray) {
  EXPECT_EQ(
      PhoenixMessage::make(std::nullopt, 3, "phoenix", "heartbeat", json::Value::object()).encode(),
      R"([null,"3","phoenix","heartbeat",{}])");
  EXPECT_EQ(
      PhoenixMessage::make("1", 1, "cli:dst_1", "phx_join", json::Object{{"token", "t\"k"}}).encode(),
      R"(["1","1","cli:dst_1","phx_join",{"token":"t\"k"}])");
  EXPECT_EQ(PhoenixMessage::make("12", 0, "cli:d", "response",
                                 json::parse(R"({"status":200,"id":"rq_1","body":"","headers":[]})"))
                .encode(),
            R"(["12","0","cli:d","response",{"body":"","headers":[],"id":"rq_1","status":200}])");
  EXPECT_EQ(
      PhoenixMessage::make(std::nullopt, 18446744073709551615u, "t", "e", json::Value{}).encode(),
      R"([null,"18446744073709551615","t","e",null])");
}

TEST(PhoenixMessage, DecodesWhatEncodeWrites) {
  auto sent = PhoenixMessage::make("4", 9, "cli:x", "delivery", json::parse(R"({"a":[1,-2,3.5,"é"]})"));
  EXPECT_EQ(PhoenixMessage::decode(sent.encode()), sent);
}

TEST(PhoenixMessage, DecodeTakesOtherReferencesAsAbsent) {
  auto m = PhoenixMessage::decode(R"( ["1", 7, "cli:d", "phx_reply", {"status": "ok"}] )");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->join_ref, "1");
  EXPECT_EQ(m->ref, std::nullopt);
  EXPECT_EQ(m->topic, "cli:d");
  EXPECT_EQ(m->event, "phx_reply");
  EXPECT_EQ(m->payload, json::parse(R"({"status":"ok"})"));

  m = PhoenixMessage::decode(R"([{"a":1}, null, "t", "e", 5])");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->join_ref, std::nullopt);
  EXPECT_EQ(m->ref, std::nullopt);
}

TEST(PhoenixMessage, PayloadsOfEveryKindAreTakenUnchanged) {
  for (std::string_view payload : {"null", "12", "-1.5", R"("text")", "[1,[2]]", "true", R"({"b":1,"a":2})"}) {
    std::string text = std::string(R"([null,"1","t","e",)") + std::string(payload) + "]";
    auto m = PhoenixMessage::decode(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->payload, json::parse(payload)) << text;
  }
}

TEST(PhoenixMessage, DecodeGivesNothingForWhatIsNotAMessage) {
  for (std::string_view text : {
           R"([null,"1","t","e"])",
           R"([null,"1","t","e",{},6])",
           R"([])",
           R"([null,"1",2,"e",{}])",
           R"([null,"1","t",null,{}])",
           R"({"topic":"t","event":"e"})",
           R"("[null,\"1\",\"t\",\"e\",{}]")",
           R"([null,"1","t","e",{})",
           R"([null,"1","t","e",{}] x)",
           "",
           "not json",
       }) {
    EXPECT_EQ(PhoenixMessage::decode(text), std::nullopt) << text;
  }
}

TEST(PhoenixMessage, Replies) {
  struct Row {
    std::string_view text;
    bool is_reply;
    bool ok;
    std::string_view response;
  };
  for (const Row& row : {
           Row{R"([null,"1","t","phx_reply",{"status":"ok","response":{}}])", true, true, "{}"},
           Row{R"([null,"1","t","phx_reply",{"status":"ok"}])", true, true, "null"},
           Row{R"([null,"1","t","phx_reply",{"status":"error","response":{"reason":"unauthorized"}}])",
               true, false, R"({"reason":"unauthorized"})"},
           Row{R"([null,"1","t","phx_reply",{"status":"OK","response":1}])", true, false, "1"},
           Row{R"([null,"1","t","phx_reply",{"status":true,"response":[]}])", true, false, "[]"},
           Row{R"([null,"1","t","phx_reply",{"response":"r"}])", true, false, R"("r")"},
           Row{R"([null,"1","t","phx_reply","ok"])", true, false, "null"},
           Row{R"([null,"1","t","phx_reply",null])", true, false, "null"},
           Row{R"([null,"1","t","PHX_REPLY",{"status":"ok"}])", false, false, ""},
           Row{R"([null,"1","t","phx_error",{"status":"ok"}])", false, false, ""},
       }) {
    SCOPED_TRACE(row.text);
    auto m = PhoenixMessage::decode(row.text);
    ASSERT_TRUE(m);
    auto reply = m->reply();
    ASSERT_EQ(reply.has_value(), row.is_reply);
    if (!reply) continue;
    EXPECT_EQ(reply->ok, row.ok);
    EXPECT_EQ(reply->response, json::parse(row.response));
  }
}

}  // namespace
}  // namespace morvanta::records
