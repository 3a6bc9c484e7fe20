/*
 * Checks the time arithmetic, the offset format and the form encoding with fixed inputs and exact
 * expected text. The one test that reads the system clock compares against bounds instead.
 */
#include "client/event_list_query.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace morvanta {
namespace {

TEST(TimeAgo, SubtractsFromNowKeepingTheFraction) {
  const json::Timestamp now = json::Timestamp::parse("2024-05-01T14:00:00.250Z");
  EXPECT_EQ(time_ago(7200, now), json::Timestamp::parse("2024-05-01T12:00:00.250Z"));
  EXPECT_EQ(time_ago(0, now), now);
}

TEST(TimeAgo, FromTheSystemClock) {
  const json::Timestamp before = json::Timestamp::now();
  const json::Timestamp start = time_ago(3600);
  const json::Timestamp after = json::Timestamp::now();
  // The clock readings before and after enclose the one taken inside time_ago, so the result must
  // lie between the two shifted instants, provided the clock is not set back meanwhile.
  EXPECT_LE(time_ago(3600, before), start);
  EXPECT_LE(start, time_ago(3600, after));
}

TEST(UtcOffsetText, PlusZeroInsteadOfZ) {
  EXPECT_EQ(utc_offset_text(json::Timestamp::parse("2024-05-01T12:00:00Z")),
            "2024-05-01T12:00:00+00:00");
  // 14:00 at +02:00 is 12:00 in UTC, and the single fraction digit is padded to three.
  EXPECT_EQ(utc_offset_text(json::Timestamp::parse("2024-05-01T14:00:00.5+02:00")),
            "2024-05-01T12:00:00.500+00:00");
  // 1,000 nanoseconds is one microsecond, which needs six digits; the 7 nanoseconds below need
  // nine.
  EXPECT_EQ(utc_offset_text(json::Timestamp::from_unix(0, 1'000)),
            "1970-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(utc_offset_text(json::Timestamp::from_unix(0, 7)),
            "1970-01-01T00:00:00.000000007+00:00");
}

struct QueryCase {
  std::vector<QueryPair> pairs;
  const char* expected;
};

TEST(QueryString, FormEncodesInOrder) {
  // The rows include no pairs at all, a two-byte UTF-8 character encoded byte by byte, an empty
  // value that keeps its "=", and a key that needs encoding.
  const QueryCase cases[] = {
      {{}, ""},
      {{{"limit", "20"}, {"event_type", "invoice.paid"}}, "limit=20&event_type=invoice.paid"},
      {{{"status", "a b&c"}}, "status=a+b%26c"},
      {{{"after", "2024-05-01T12:00:00+00:00"}}, "after=2024-05-01T12%3A00%3A00%2B00%3A00"},
      {{{"k", "*-._~!/?=%"}}, "k=*-._%7E%21%2F%3F%3D%25"},
      {{{"k", "\xC3\xA9"}, {"cursor", ""}}, "k=%C3%A9&cursor="},
      {{{"a b", "x"}}, "a+b=x"},
  };
  for (const QueryCase& c : cases) EXPECT_EQ(query_string(c.pairs), c.expected);
}

TEST(EventListQuery, KeysInOrderEachOnlyWhenPresent) {
  EventListQuery query;
  query.limit = 50;
  EXPECT_EQ(event_list_query(query), "limit=50");
  query.source_id = "src_1";
  query.status = "failed";
  query.event_type = "a b";
  query.after = json::Timestamp::parse("2024-05-01T12:00:00Z");
  // An empty cursor is still present, so it is sent as "cursor="; leaving it out takes nullopt.
  query.cursor = "";
  EXPECT_EQ(event_list_query(query),
            "limit=50&source_id=src_1&status=failed&event_type=a+b&"
            "after=2024-05-01T12%3A00%3A00%2B00%3A00&cursor=");
}

}  // namespace
}  // namespace morvanta
