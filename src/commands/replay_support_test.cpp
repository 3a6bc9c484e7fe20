/*
 * Checks the helpers of the replay command that need no service: tables of inputs for the progress
 * bar, status words, destination lookup and yes answers, and exact texts for the errors. The wait
 * between two polls is tested with a real timer and a real SIGINT raised in the test process.
 * Expected strings are compared whole, so a change of wording or spacing in the helpers shows up
 * here.
 */
#include "commands/replay_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "testutil/ignored_signal.hpp"
#include "testutil/run.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

// `bar` is the whole drawn text, with percentage and counts, not just the part in brackets.
struct BarCase {
  std::int64_t done;
  std::int64_t total;
  std::size_t width;
  std::string bar;
};

class ProgressBar : public testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, Draws) {
  const BarCase& c = GetParam();
  EXPECT_EQ(progress_bar(c.done, c.total, c.width), c.bar);
}

// Cells and percentage are rounded separately: 1/200 fills 30 * 0.005 = 0.15, so 0 cells, while
// 0.5 percent rounds up to 1. Counts out of range (35/30, -4/10) limit the bar but are printed
// unchanged, and a total of 0 or less draws a full bar. Width 0 leaves the brackets empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressBar,
    testing::Values(
        BarCase{15, 30, 30, "[###############               ]  50%  15/30"},
        BarCase{0, 0, 30, "[##############################] 100%  0/0"},
        BarCase{1, 3, 30, "[##########                    ]  33%  1/3"},
        BarCase{2, 3, 30, "[####################          ]  67%  2/3"},
        BarCase{1, 200, 30, "[                              ]   1%  1/200"},
        BarCase{35, 30, 30, "[##############################] 100%  35/30"},
        BarCase{3, 10, 30, "[#########                     ]  30%  3/10"},
        BarCase{-4, 10, 10, "[          ]   0%  -4/10"},
        BarCase{5, -1, 4, "[####] 100%  5/-1"},
        BarCase{0, 7, 0, "[]   0%  0/7"}));

struct StatusCase {
  std::string word;
  records::DeliveryState state;
};

class ReplayStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ReplayStatus, Maps) {
  EXPECT_EQ(parse_replay_status(GetParam().word), GetParam().state);
}

// Two words share one state, so the mapping cannot be turned back into the word typed.
INSTANTIATE_TEST_SUITE_P(
    Words, ReplayStatus,
    testing::Values(StatusCase{"pending", records::DeliveryState::pending},
                    StatusCase{"delivered", records::DeliveryState::delivered},
                    StatusCase{"failed", records::DeliveryState::dead},
                    StatusCase{"dead", records::DeliveryState::dead}));

class NotAReplayStatus : public testing::TestWithParam<std::string> {};

// FAIL returns from the test when no error is thrown. An exception of another type is not caught
// here and fails the test as well.
TEST_P(NotAReplayStatus, Fails) {
  try {
    parse_replay_status(GetParam());
    FAIL() << "no error for " << GetParam();
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "`" + GetParam() + "` is not a status; use failed, delivered or pending");
  }
}

// Words are neither trimmed nor folded: a capital letter or a leading blank is enough to be
// refused, and the error quotes the word as given.
INSTANTIATE_TEST_SUITE_P(Words, NotAReplayStatus,
                         testing::Values("Failed", "DEAD", " pending", "", "retrying"));

// Sets just the two fields that the lookup compares; the rest keep their defaults.
records::Destination destination(std::string id, std::string name) {
  records::Destination d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

struct FindCase {
  std::string text;
  std::optional<std::string> found_id;
};

class FindDestination : public testing::TestWithParam<FindCase> {};

TEST_P(FindDestination, TakesTheFirstMatch) {
  // "Prod" is the name of the second entry and the ID of the third. Asking for it must give dst_2,
  // which shows that list order decides and that an ID has no precedence over an earlier name.
  const std::vector<records::Destination> list = {
      destination("dst_1", "staging"), destination("dst_2", "Prod"),
      destination("Prod", "other"), destination("dst_4", "Straße")};
  const auto found = find_destination(list, GetParam().text);
  // Ends the test on a mismatch, so below this line a found destination also means that an ID is
  // expected.
  ASSERT_EQ(found.has_value(), GetParam().found_id.has_value());
  if (found) {
    EXPECT_EQ(found->id, *GetParam().found_id);
  }
}

// "DST_1" finds nothing because IDs are compared exactly, while "Staging" matches the name
// "staging". Folding covers ASCII only: "straße" matches "Straße" through its first letter, but
// "STRASSE" does not. "stage" shows that a prefix is not enough.
INSTANTIATE_TEST_SUITE_P(
    Texts, FindDestination,
    testing::Values(FindCase{"Staging", "dst_1"}, FindCase{"dst_1", "dst_1"},
                    FindCase{"DST_1", std::nullopt}, FindCase{"prod", "dst_2"},
                    FindCase{"Prod", "dst_2"}, FindCase{"other", "Prod"},
                    FindCase{"STRASSE", std::nullopt}, FindCase{"straße", "dst_4"},
                    FindCase{"stage", std::nullopt}, FindCase{"", std::nullopt}));

TEST(FindDestination, AnIdWinsOverAnEarlierDifferentName) {
  const std::vector<records::Destination> list = {destination("dst_1", "web"),
                                                  destination("dst_2", "cli")};
  EXPECT_EQ(find_destination(list, "dst_2")->name, "cli");
  EXPECT_FALSE(find_destination({}, "web"));
}

TEST(NeedsYesError, NamesTheQuestion) {
  EXPECT_EQ(std::string(needs_yes_error("Start the replay?").what()),
            "Start the replay? Pass --yes to start without asking.");
  // The question is put in front unchanged, so an empty one leaves the separating blank at the
  // start.
  EXPECT_EQ(std::string(needs_yes_error("").what()), " Pass --yes to start without asking.");
}

struct AnswerCase {
  std::string line;
  bool yes;
};

class YesAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(YesAnswer, Decides) { EXPECT_EQ(is_yes_answer(GetParam().line), GetParam().yes); }

// Surrounding white space is dropped, including the carriage return, but blanks inside are not. A
// capital is accepted only for the single letter, so "Yes" and "YES" count as no.
INSTANTIATE_TEST_SUITE_P(
    Lines, YesAnswer,
    testing::Values(AnswerCase{"y", true}, AnswerCase{"Y", true}, AnswerCase{"yes", true},
                    AnswerCase{"  Y \r", true}, AnswerCase{"\tyes", true},
                    AnswerCase{"Yes", false}, AnswerCase{"YES", false}, AnswerCase{"n", false},
                    AnswerCase{"", false}, AnswerCase{"yy", false}, AnswerCase{"y e s", false}));

// Runs one wait in which only one side can win: the timer is due at once when no signal is sent,
// and an hour away when one is. The watch must exist before the signal is raised, since SIGINT
// would otherwise end the test process. The signal comes before the wait begins, so this also
// checks that the watch keeps it until someone waits.
WatchWake select_once(bool interrupt) {
  const test::DefaultAtEntry heard(SIGINT);
  asio::io_context io;
  asio::steady_timer sleep(io);
  CtrlCWatch interrupts(io.get_executor());
  sleep.expires_after(interrupt ? std::chrono::hours(1) : std::chrono::milliseconds(0));
  if (interrupt) std::raise(SIGINT);
  return test::run_to_end(io, replay_watch_select(sleep, interrupts));
}

TEST(ReplayWatchSelect, TheSleepEnds) { EXPECT_EQ(select_once(false), WatchWake::slept); }

TEST(ReplayWatchSelect, CtrlCEndsTheWait) { EXPECT_EQ(select_once(true), WatchWake::interrupted); }

}  // namespace
}  // namespace morvanta
