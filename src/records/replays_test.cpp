#include "records/replays.hpp"

#include <gtest/gtest.h>

#include "testutil/json_errors.hpp"

namespace morvanta::records {
namespace {

using test::Case;
using test::read_error;

json::Timestamp at(std::string_view text) { return json::Timestamp::parse(text); }

TEST(NewReplay, EnvironmentIsNullWhenNone) {
  EXPECT_EQ(encode_json(NewReplay{.destination_id = "dst_1"}),
            R"({"destination_id":"dst_1","destination_environment_id":null})");
  EXPECT_EQ(encode_json(NewReplay{.destination_id = "", .destination_environment_id = "env_1"}),
            R"({"destination_id":"","destination_environment_id":"env_1"})");
}

TEST(NewReplayJob, SelectionLeavesNonesOutWhileTheTopLevelWritesNull) {
  NewReplayJob job{.selection = {.from = at("2024-05-01T12:00:00Z"), .to = at("2024-05-02T12:00:00Z")}};
  EXPECT_EQ(encode_json(job),
            R"({"selection":{"from":"2024-05-01T12:00:00Z","to":"2024-05-02T12:00:00Z"},)"
            R"("destination_id":null,"destination_environment_id":null,"rate_per_second":null})");

  job.selection.from = at("2024-05-01T12:00:00.25+00:00");
  job.selection.to = at("2024-05-02T12:00:00.5Z");
  job.selection.statuses = std::vector{DeliveryState::dead, DeliveryState::pending};
  job.selection.event_types = std::vector<std::string>{};
  job.destination_id = "dst_1";
  job.rate_per_second = -3;
  EXPECT_EQ(encode_json(job),
            R"({"selection":{"from":"2024-05-01T12:00:00.250Z","to":"2024-05-02T12:00:00.500Z",)"
            R"("statuses":["dead","pending"],"event_types":[]},)"
            R"("destination_id":"dst_1","destination_environment_id":null,"rate_per_second":-3})");

  job.rate_per_second = 0;
  job.selection = {.from = at("2024-05-01T00:00:00Z"),
                   .to = at("2024-05-01T00:00:00.000001Z"),
                   .source_ids = std::vector<std::string>{"src_1", "src_2"},
                   .statuses = std::vector{DeliveryState::delivered},
                   .destination_ids = std::vector<std::string>{"dst_9"},
                   .causes = std::vector<std::string>{"timeout"},
                   .unresolved = false,
                   .event_types = std::vector<std::string>{"a.b"},
                   .filter = json::parse(R"({"z":null,"a":1})")};
  EXPECT_EQ(encode_json(job),
            R"({"selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-01T00:00:00.000001Z",)"
            R"("source_ids":["src_1","src_2"],"statuses":["delivered"],"destination_ids":["dst_9"],)"
            R"("causes":["timeout"],"unresolved":false,"event_types":["a.b"],"filter":{"a":1,"z":null}},)"
            R"("destination_id":"dst_1","destination_environment_id":null,"rate_per_second":0})");
}

TEST(Replay, ReadsAllNineKeys) {
  auto r = decode_json<Replay>(
      R"({"id":"rpl_1","number":7,"label":"Replay #7","event_id":"evt_1","destination_id":"dst_1",)"
      R"("destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1",)"
      R"("requested_at":"2024-05-01T12:00:00Z","note":{"x":1}})");
  EXPECT_EQ(r.number, 7);
  EXPECT_EQ(r.delivery_id, "dlv_2");
  r = decode_json<Replay>(R"(["rpl_1",-1,"l","e","d","env","dlv","u","2024-05-01T12:00:00Z"])");
  EXPECT_EQ(r.number, -1);
}

class ReplayFailure : public ::testing::TestWithParam<Case> {};
TEST_P(ReplayFailure, Message) {
  EXPECT_EQ(read_error<Replay>(GetParam().text), GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(Table, ReplayFailure, ::testing::Values(
    Case{R"({"number":7,"label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `id` at line 1 column 196"},
    Case{R"({"id":"rpl_1","label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `number` at line 1 column 198"},
    Case{R"({"id":"rpl_1","number":7,"event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `label` at line 1 column 189"},
    Case{R"({"id":"rpl_1","number":7,"label":"Replay #7","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `event_id` at line 1 column 190"},
    Case{R"({"id":"rpl_1","number":7,"label":"Replay #7","event_id":"evt_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `destination_id` at line 1 column 184"},
    Case{R"({"id":"rpl_1","number":7,"label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `destination_environment_id` at line 1 column 172"},
    Case{R"({"id":"rpl_1","number":7,"label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `delivery_id` at line 1 column 187"},
    Case{R"({"id":"rpl_1","number":7,"label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_at":"2024-05-01T12:00:00Z"})",
         "missing field `requested_by` at line 1 column 186"},
    Case{R"({"id":"rpl_1","number":7,"label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1"})",
         "missing field `requested_at` at line 1 column 171"},
    Case{R"({"id":"rpl_1","number":7.0,"label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "invalid type: floating point `7.0`, expected i64 at line 1 column 26"},
    Case{R"({"id":"rpl_1","number":"7","label":"Replay #7","event_id":"evt_1","destination_id":"dst_1","destination_environment_id":"env_1","delivery_id":"dlv_2","requested_by":"usr_1","requested_at":"2024-05-01T12:00:00Z"})",
         "invalid type: string \"7\", expected i64 at line 1 column 26"},
    Case{R"(["rpl_1",7,"l","e","d","env","dlv","u"])",
         "invalid length 8, expected struct Replay with 9 elements at line 1 column 39"},
    Case{R"([])",
         "invalid length 0, expected struct Replay with 9 elements at line 1 column 2"}
));

TEST(ReplayJob, ReadsOptionalsAndNestedRecords) {
  auto job = decode_json<ReplayJob>(
      R"({"id":"rj_1","status":{"running":null},"destination_environment_id":"env_1",)"
      R"("selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z","statuses":null,)"
      R"("filter":null,"causes":[]},"requested_by":"usr_1","events":10,"total":12,"processed":3,)"
      R"("skipped":1,"rate_per_second":5,"summary":[1,2,3,4,5],"created_at":"2024-05-01T12:00:00Z",)"
      R"("started_at":null,"owner":"x"})");
  EXPECT_EQ(job.status, ReplayJobStatus::running);
  EXPECT_EQ(job.destination_id, std::nullopt);
  EXPECT_EQ(job.started_at, std::nullopt);
  EXPECT_EQ(job.finished_at, std::nullopt);
  EXPECT_EQ(job.selection.statuses, std::nullopt);
  EXPECT_EQ(job.selection.filter, std::nullopt);
  EXPECT_EQ(job.selection.causes, std::vector<std::string>{});
  EXPECT_EQ(job.summary.delivered, 1);
  EXPECT_EQ(job.summary.not_sent, 5);
  EXPECT_EQ(job.total, 12);

  job = decode_json<ReplayJob>(
      R"(["rj_2","cancelled","dst_1","env_1",["2024-05-01T00:00:00Z","2024-05-02T00:00:00Z",)"
      R"(["s"],["pending","dead"],null,null,true,["t"],{"amount":{"gt":5}}],"u",0,0,0,0,1,)"
      R"({"delivered":0,"failed":0,"pending":0,"skipped":0,"not_sent":0},"2024-05-01T12:00:00Z",)"
      R"("2024-05-01T12:00:01Z","2024-05-01T12:00:02Z"])");
  EXPECT_EQ(job.status, ReplayJobStatus::cancelled);
  EXPECT_EQ(job.destination_id, "dst_1");
  EXPECT_EQ(job.selection.statuses, (std::vector{DeliveryState::pending, DeliveryState::dead}));
  EXPECT_EQ(job.selection.unresolved, true);
  EXPECT_EQ(json::write(*job.selection.filter), R"({"amount":{"gt":5}})");
  EXPECT_EQ(job.finished_at->to_rfc3339(), "2024-05-01T12:00:02Z");
}

class ReplayJobFailure : public ::testing::TestWithParam<Case> {};
TEST_P(ReplayJobFailure, Message) {
  EXPECT_EQ(read_error<ReplayJob>(GetParam().text), GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(Table, ReplayJobFailure, ::testing::Values(
    Case{R"({"id":"rj_1","status":"running","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "missing field `destination_environment_id` at line 1 column 306"},
    Case{R"({"id":"rj_1","status":{"running":true},"destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "invalid type: boolean `true`, expected unit at line 1 column 37"},
    Case{R"({"id":"rj_1","status":{"running":null,"paused":null},"destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "expected value at line 1 column 37"},
    Case{R"({"id":"rj_1","status":"Completed","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "unknown variant `Completed`, expected one of `ready`, `running`, `paused`, `completed`, `cancelled` at line 1 column 33"},
    Case{R"({"id":"rj_1","status":"canceled","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "unknown variant `canceled`, expected one of `ready`, `running`, `paused`, `completed`, `cancelled` at line 1 column 32"},
    Case{R"({"id":"rj_1","status":1,"destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "expected value at line 1 column 23"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "missing field `to` at line 1 column 112"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z","statuses":["failed"]},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "unknown variant `failed`, expected one of `pending`, `delivered`, `dead` at line 1 column 160"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z","statuses":[0]},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "expected value at line 1 column 153"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":["2024-05-01T00:00:00Z","2024-05-02T00:00:00Z"],"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "invalid length 2, expected struct Selection with 9 elements at line 1 column 128"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":[1,2,3,4],"created_at":"2024-05-01T12:00:00Z"})",
         "invalid length 4, expected struct ReplayJobSummary with 5 elements at line 1 column 252"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1},"created_at":"2024-05-01T12:00:00Z"})",
         "missing field `failed` at line 1 column 258"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":9223372036854775808,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z"})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 192"},
    Case{R"({"id":"rj_1","status":"running","destination_environment_id":"env_1","selection":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"},"requested_by":"usr_1","events":10,"total":12,"processed":3,"skipped":1,"rate_per_second":5,"summary":{"delivered":1,"failed":2,"pending":3,"skipped":4,"not_sent":5},"created_at":"2024-05-01T12:00:00Z","started_at":"soon"})",
         "input contains invalid characters at line 1 column 362"},
    Case{R"(null)",
         "invalid type: null, expected struct ReplayJob at line 1 column 4"}
));

}  // namespace
}  // namespace morvanta::records
