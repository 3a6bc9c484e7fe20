/*
 * Checks the helpers that decide what a replay does and says, without contacting a service. Small
 * builders make records holding just the fields a case needs, and those records go straight into
 * the function under test. Expected texts and JSON are compared whole, so a change of wording, key
 * order or spacing fails here. The watch tests pass in their own clock times and carry the
 * deadline from one call to the next, so nothing has to sleep.
 */
#include "commands/replay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "platform/error.hpp"

namespace morvanta {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

records::Delivery delivery(std::string destination_id, std::optional<std::string> name) {
  records::Delivery d;
  d.destination_id = std::move(destination_id);
  d.destination_name = std::move(name);
  return d;
}

// The id is fixed because the error for an event without deliveries quotes it.
records::Event event_with(std::vector<records::Delivery> deliveries) {
  records::Event event;
  event.summary.id = "evt_1";
  event.deliveries = std::move(deliveries);
  return event;
}

records::Destination destination(std::string id, std::string name) {
  records::Destination d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

records::Replay replay_to(std::string destination_id) {
  records::Replay r;
  r.destination_id = std::move(destination_id);
  return r;
}

TEST(ReplayTargetIds, EachDestinationOnceInFirstOrder) {
  // `dst_a` comes first and third; the repeat is dropped and the first place kept. `dst_b` has no
  // name, which must not matter, since ids are what is collected.
  const auto event = event_with({delivery("dst_a", "A"), delivery("dst_b", std::nullopt),
                                 delivery("dst_a", "A"), delivery("dst_c", "C")});
  EXPECT_EQ(replay_target_ids(event, std::nullopt),
            (std::vector<std::string>{"dst_a", "dst_b", "dst_c"}));
}

TEST(ReplayTargetIds, ANamedDestinationAlone) {
  const auto event = event_with({delivery("dst_a", "A")});
  // The named destination replaces the event's own: `dst_a` is not in the result, and `dst_z` need
  // not have had a delivery before.
  EXPECT_EQ(replay_target_ids(event, destination("dst_z", "Z")),
            (std::vector<std::string>{"dst_z"}));
  // With a destination named, an event without deliveries is no error.
  EXPECT_EQ(replay_target_ids(event_with({}), destination("dst_z", "Z")),
            (std::vector<std::string>{"dst_z"}));
}

TEST(ReplayTargetIds, NoDeliveryAndNoDestinationFails) {
  EXPECT_THAT(
      [&] { replay_target_ids(event_with({}), std::nullopt); },
      ThrowsMessage<Error>(StrEq("evt_1 went to no destination; name one with --destination.")));
}

// `replayed_to` is the destination id in the replay, `named` the destination given by the user's
// choice, if there is one, and `text` what must be shown.
struct TextCase {
  std::string replayed_to;
  std::optional<records::Destination> named;
  std::string text;
};

class ReplayDestinationText : public testing::TestWithParam<TextCase> {};

TEST_P(ReplayDestinationText, PicksTheFirstRuleThatApplies) {
  // Two deliveries to `dst_a` carry different names, so the cases can tell that the first one
  // supplies the text. `dst_b` has no name, which forces the fallback to the id.
  const auto event = event_with({delivery("dst_a", "First A"), delivery("dst_a", "Second A"),
                                 delivery("dst_b", std::nullopt)});
  EXPECT_EQ(replay_destination_text(replay_to(GetParam().replayed_to), event, GetParam().named),
            GetParam().text);
}

// The rules, in order: the named destination's name if its id is the replay's, then the name in
// the event's first delivery there, then the bare id. In the second row `dst_x` is not `dst_a`, so
// "Other" is passed over for "First A". `dst_q` is in no delivery and shows as its id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayDestinationText,
    testing::Values(TextCase{"dst_a", destination("dst_a", "Named"), "Named"},
                    TextCase{"dst_a", destination("dst_x", "Other"), "First A"},
                    TextCase{"dst_a", std::nullopt, "First A"},
                    TextCase{"dst_b", std::nullopt, "dst_b"},
                    TextCase{"dst_q", std::nullopt, "dst_q"}));

TEST(ParseReplayStatuses, KeepsOrderAndDuplicates) {
  using records::DeliveryState;
  // The word `failed` stands for the state `dead`, so "failed" and "dead" give two equal entries,
  // which are not merged.
  EXPECT_EQ(parse_replay_statuses({"failed", "dead", "pending"}),
            (std::vector<DeliveryState>{DeliveryState::dead, DeliveryState::dead,
                                        DeliveryState::pending}));
  EXPECT_TRUE(parse_replay_statuses({}).empty());
}

TEST(ParseReplayStatuses, StopsAtTheFirstBadWord) {
  EXPECT_THAT(
      [&] {
        // Letter case counts, so `Failed` is refused though `failed` is accepted. The message
        // names it and not `nope`, because parsing ends at the first word it cannot place.
        parse_replay_statuses({"pending", "Failed", "nope"});
      },
      ThrowsMessage<Error>(StrEq("`Failed` is not a status; use failed, delivered or pending")));
}

const json::Timestamp from = json::Timestamp::parse("2024-05-01T12:00:00Z");
// The half second shows that a fraction survives encoding, while `from` is written without one.
const json::Timestamp to = json::Timestamp::parse("2024-05-02T12:00:00.500Z");

TEST(NewReplayJob, OnlyTheWindowByDefault) {
  // Two kinds of absence differ here: an unset filter inside `selection` is left out, but an unset
  // field beside it is written as null.
  EXPECT_EQ(encode_json(new_replay_job(BulkReplayOptions{}, {}, from, to)),
            R"({"selection":{"from":"2024-05-01T12:00:00Z","to":"2024-05-02T12:00:00.500Z"},)"
            R"("destination_id":null,"destination_environment_id":null,"rate_per_second":null})");
}

TEST(NewReplayJob, EveryOptionInItsPlace) {
  BulkReplayOptions options;
  // A rate of zero is a set value and must come out as 0, not as the null of an unset rate.
  options.rate = 0;
  // The repeated id is sent twice; job building does not remove duplicates.
  options.source_ids = {"src_1", "src_1"};
  options.event_types = {"a.b"};
  options.destination_id = "dst_1";
  // The statuses arrive already parsed as an argument of their own and keep their order. A window
  // whose two ends are equal is encoded like any other.
  EXPECT_EQ(encode_json(new_replay_job(options,
                                       {records::DeliveryState::pending,
                                        records::DeliveryState::dead},
                                       from, from)),
            R"({"selection":{"from":"2024-05-01T12:00:00Z","to":"2024-05-01T12:00:00Z",)"
            R"("source_ids":["src_1","src_1"],"statuses":["pending","dead"],)"
            R"("event_types":["a.b"]},"destination_id":"dst_1",)"
            R"("destination_environment_id":null,"rate_per_second":0})");
}

// One job looked at twice: the first look is at the start time, the second
// `seconds_after_first_final` later, and each has its own expected answer.
struct DoneCase {
  records::ReplayJobStatus status;
  std::int64_t pending;
  int seconds_after_first_final;  // of the second look
  bool first_done;
  bool second_done;
};

class ReplayWatchDone : public testing::TestWithParam<DoneCase> {};

TEST_P(ReplayWatchDone, SettlesForAtMostThirtySeconds) {
  const DoneCase& c = GetParam();
  records::ReplayJob job;
  job.status = c.status;
  job.summary.pending = c.pending;
  const std::chrono::steady_clock::time_point start{};
  // Empty until a look finds the job final with deliveries pending; both calls share it, so the
  // second is judged by what the first stored.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  EXPECT_EQ(replay_watch_done(job, start, deadline), c.first_done);
  EXPECT_EQ(replay_watch_done(job, start + std::chrono::seconds(c.seconds_after_first_final),
                              deadline),
            c.second_done);
}

using Status = records::ReplayJobStatus;
// Running, paused and ready jobs are not final, so even 60 seconds with nothing pending does not
// end the watch. Completed and cancelled jobs end it at once when nothing is pending. Otherwise
// the limit is inclusive: 29 seconds is too early, 30 is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayWatchDone,
    testing::Values(DoneCase{Status::running, 0, 60, false, false},
                    DoneCase{Status::paused, 0, 60, false, false},
                    DoneCase{Status::ready, 3, 60, false, false},
                    DoneCase{Status::completed, 0, 0, true, true},
                    DoneCase{Status::cancelled, 0, 0, true, true},
                    DoneCase{Status::completed, 2, 29, false, false},
                    DoneCase{Status::completed, 2, 30, false, true},
                    DoneCase{Status::cancelled, 1, 31, false, true}));

TEST(ReplayWatchDone, TheDeadlineIsNeverMoved) {
  records::ReplayJob job;
  job.status = records::ReplayJobStatus::completed;
  job.summary.pending = 1;
  const std::chrono::steady_clock::time_point start{};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The first look sets the deadline to 30 seconds after `start`. The look at 20 seconds must
  // leave it there and not move it to 50, or regular polling would put the end off for as long as
  // deliveries stay pending.
  replay_watch_done(job, start, deadline);
  replay_watch_done(job, start + std::chrono::seconds(20), deadline);
  EXPECT_EQ(deadline, start + std::chrono::seconds(30));
}

TEST(ReplaySummaryText, WithAndWithoutPending) {
  // Filled by position, so this depends on the order of the struct's fields. The last value, 9,
  // appears in neither text.
  records::ReplayJobSummary summary{3, 1, 0, 2, 9};
  EXPECT_EQ(replay_summary_text(summary), "Done: 3 delivered, 1 failed, 2 skipped.\n");
  summary.pending = 4;
  EXPECT_EQ(replay_summary_text(summary),
            "Done: 3 delivered, 1 failed, 2 skipped.\n"
            "4 are still being delivered (retries follow each destination's policy); see "
            "`morvanta events list`.\n");
}

}  // namespace
}  // namespace morvanta
