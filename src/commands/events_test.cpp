/*
 * Checks the query text of a page request without a client, against a fixed `now` that makes the
 * `after` value exact.
 */
#include "commands/events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvanta {
namespace {

const json::Timestamp now = json::Timestamp::parse("2024-05-01T14:00:00Z");

TEST(EventPageQuery, OnlyTheLimitByDefault) {
  EXPECT_EQ(event_page_query(EventQuery{}, std::nullopt, std::nullopt, 20, now), "limit=20");
}

TEST(EventPageQuery, StatusAlone) {
  EventQuery query;
  query.status = "failed";
  EXPECT_EQ(event_page_query(query, std::nullopt, std::nullopt, 20, now),
            "limit=20&status=failed");
}

// 7200 seconds before 14:00 is 12:00. "stripe" and 250 must not appear: the looked-up ID and the
// page size take their places.
TEST(EventPageQuery, EveryKeyInOrder) {
  EventQuery query{"stripe", "pending", "invoice paid&x", 7200, 250};
  EXPECT_EQ(event_page_query(query, std::string("src_1"), std::string("c/2"), 100, now),
            "limit=100&source_id=src_1&status=pending&event_type=invoice+paid%26x"
            "&after=2024-05-01T12%3A00%3A00%2B00%3A00&cursor=c%2F2");
}

// A cursor that is present but empty differs from none, which leaves the key out.
TEST(EventPageQuery, AnEmptyCursorIsSent) {
  EXPECT_EQ(event_page_query(EventQuery{}, std::nullopt, std::string(), 5, now),
            "limit=5&cursor=");
}

}  // namespace
}  // namespace morvanta
