/*
 * Tests the lookup of source names, the status words and their colours, and the row of cells built
 * from them. The row is checked twice: once as plain text for its contents, once for the style of
 * its status cell.
 */
#include "view/event_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testutil/builders.hpp"
#include "testutil/scoped_env.hpp"

namespace morvanta::view {
namespace {

using test::event_summary;
using test::source;

using records::EventStatus;
using records::EventSummary;
using records::Source;

TEST(SourceName, FirstExactIdMatch) {
  // The third source repeats the first one's ID and must never be found. The second is in
  // capitals, so that looking for "src_2" shows that case counts.
  const std::vector<Source> sources{source("src_1", "first", "u"), source("SRC_2", "second", "u"),
                                    source("src_1", "shadowed", "u")};
  EXPECT_EQ(source_name(sources, "src_1"), "first");
  EXPECT_EQ(source_name(sources, "SRC_2"), "second");
  EXPECT_EQ(source_name(sources, "src_2"), std::nullopt);
  EXPECT_EQ(source_name(sources, ""), std::nullopt);
}

TEST(StatusName, JsonNames) {
  EXPECT_EQ(status_name(EventStatus::received), "received");
  EXPECT_EQ(status_name(EventStatus::pending), "pending");
  EXPECT_EQ(status_name(EventStatus::delivered), "delivered");
  EXPECT_EQ(status_name(EventStatus::failed), "failed");
}

TEST(StyledStatus, CarriesTheStatusStyle) {
  EXPECT_EQ(styled_status("failed"), StyledText("failed", styles::red));
  EXPECT_EQ(styled_status("204"), StyledText("204", styles::green));
  // A redirect status has no colour of its own, so it equals unstyled text.
  EXPECT_EQ(styled_status("301"), StyledText("301"));
}

TEST(EventRow, CellsOfOneEvent) {
  // The times are shown in local time, so the zone is fixed before any row is built.
  test::ScopedEnv tz("TZ", "UTC0");
  const std::vector<Source> sources{source("src_1", "stripe", "u")};
  struct Case {
    EventSummary event;
    std::vector<std::string> expected;
  };
  // The second event's source is not listed, so its ID stands in for the name, and a missing type
  // shows as "-". In the third, the line feed and ESC become U+FFFD while the tab stays, and a
  // count of -1 is printed as it is. Its literal is split because the b would otherwise be read as
  // part of the hex escape before it.
  const Case cases[] = {
      {event_summary("evt_1", "src_1", "charge.succeeded", EventStatus::delivered, 1, 2),
       {"evt_1", "2024-01-31 23:30:00", "stripe", "charge.succeeded", "delivered", "1/2"}},
      {event_summary("evt_2", "src_gone", std::nullopt, EventStatus::pending, 0, 0),
       {"evt_2", "2024-01-31 23:30:00", "src_gone", "-", "pending", "0/0"}},
      {event_summary("evt_3", "src_1", "a\nb\x1b[31m\tc", EventStatus::failed, -1, 3),
       {"evt_3", "2024-01-31 23:30:00", "stripe",
        "a\xef\xbf\xbd"
        "b\xef\xbf\xbd[31m\tc",
        "failed", "-1/3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> cells;
    // plain() drops the styles, so only the texts are compared here.
    for (const StyledText& cell : event_row(c.event, sources)) cells.push_back(cell.plain());
    EXPECT_EQ(cells, c.expected) << c.event.id;
  }
}

TEST(EventRow, StatusCellIsStyled) {
  // With no sources the row is still complete.
  const std::vector<StyledText> cells =
      event_row(event_summary("evt_1", "src_1", "t", EventStatus::pending, 0, 1), {});
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[4], StyledText("pending", styles::yellow));
  EXPECT_EQ(cells[0], StyledText("evt_1"));
}

}  // namespace
}  // namespace morvanta::view
