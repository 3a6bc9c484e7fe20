/*
 * Compares whole tables as exact strings, so padding, separators and line ends all count. The
 * table cases run through render_table with plain cells, while separate tests cover styled cells,
 * a single line and the source, fixture and event tables. The JSON tests mostly check how the text
 * starts and ends, which leaves room for keys they do not name.
 */
#include "commands/output.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testutil/builders.hpp"
#include "testutil/scoped_env.hpp"

namespace morvanta {
namespace {

using test::event_summary;
using test::source;

using records::EventStatus;
using records::EventSummary;
using records::FixtureSummary;
using records::Source;

struct TableCase {
  const char* name;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;  // plain cells
  std::string expected;
};

class RenderTable : public ::testing::TestWithParam<TableCase> {};

// Uses the overload that asks the colour flag. The cells carry no style, so the expected text is
// the same whether colour is on or off.
TEST_P(RenderTable, LaysOutColumnsByVisibleWidth) {
  const TableCase& c = GetParam();
  std::vector<TableRow> rows;
  for (const auto& cells : c.rows) {
    TableRow& row = rows.emplace_back();
    for (const std::string& cell : cells) row.emplace_back(cell);
  }
  EXPECT_EQ(render_table(c.titles, rows), c.expected);
}

// In WideCellWidensEveryLine "src_123" makes the first column 7 wide, so "ID" is followed by 5
// spaces of padding and 2 of separator. In the control character case "\x1b[2Jevil" shows as 8
// characters and the next cell as 7, hence one space of padding there. Some literals are split in
// two because a hex escape takes in every hex digit after it: "\x07c" would be a single escape.
// The last argument names each test after its case, so those names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTable,
    ::testing::Values(
        TableCase{"NoRowsIsTheTitleLine",
                  {"PROVIDER", "EVENT", "DESCRIPTION"},
                  {},
                  "PROVIDER  EVENT  DESCRIPTION\n"},
        TableCase{"ShortCellsKeepTheTitleWidth",
                  {"ID", "NAME", "URL"},
                  {{"a", "b", "c"}},
                  "ID  NAME  URL\n"
                  "a   b     c\n"},
        TableCase{"WideCellWidensEveryLine",
                  {"ID", "NAME", "URL"},
                  {{"src_123", "x", "https://h/1"}, {"s", "longer name", "https://h/22"}},
                  "ID       NAME         URL\n"
                  "src_123  x            https://h/1\n"
                  "s        longer name  https://h/22\n"},
        // Texts from the service: no control character reaches the
        // terminal, each row stays one line, and the width counts what shows.
        TableCase{"ControlsShowAsReplacementCharacters",
                  {"NAME", "URL"},
                  {{"\x1b[2Jevil", "u"}, {"a\rb\x07" "c\nd", "\xc2\x9b" "1m"}, {"ok", "v"}},
                  "NAME      URL\n"
                  "\xef\xbf\xbd[2Jevil  u\n"
                  "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd" "d   \xef\xbf\xbd" "1m\n"
                  "ok        v\n"},
        TableCase{"AnEscapeSequenceInACellIsNotTakenForColour",
                  {"NAME", "X"},
                  {{"\x1b[33mpending\x1b[0m", "1"}},
                  "NAME              X\n"
                  "\xef\xbf\xbd[33mpending\xef\xbf\xbd[0m  1\n"},
        TableCase{"NonAsciiCountsOnePerCharacter",
                  {"NAME", "X"},
                  {{"\xc3\xa9t\xc3\xa9\xe2\x82\xac\xe2\x82\xac", "y"}},
                  "NAME   X\n"
                  "\xc3\xa9t\xc3\xa9\xe2\x82\xac\xe2\x82\xac  y\n"},
        TableCase{"EmptyLastCellLeavesTheSeparator",
                  {"A", "B"},
                  {{"1", ""}},
                  "A  B\n"
                  "1  \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// "pending" is 7 wide in both calls, although its colour codes add 9 bytes in the first. Passing
// `ansi` explicitly keeps the result independent of the colour flag.
TEST(RenderTable, ColourSequencesTakeNoWidth) {
  const std::vector<TableRow> rows{
      TableRow{StyledText("pending", styles::yellow), StyledText("1")},
      plain_row({"failed", "2"})};
  EXPECT_EQ(render_table({"STATUS", "N"}, rows, /*ansi=*/true),
            "STATUS   N\n"
            "\x1b[33mpending\x1b[0m  1\n"
            "failed   2\n");
  EXPECT_EQ(render_table({"STATUS", "N"}, rows, /*ansi=*/false),
            "STATUS   N\n"
            "pending  1\n"
            "failed   2\n");
}

// "ab" in a column of 4 gets 2 spaces of padding plus the separator. "wider" overflows its 3 and
// gets the separator alone. The 9 is never used, as the last cell is not padded. The text already
// in `out` must survive.
TEST(WriteTableRow, AppendsOneLineAndPadsAllButTheLastCell) {
  std::string out = "before\n";
  const std::vector<std::size_t> widths{4, 3, 9};
  write_table_row(widths, plain_row({"ab", "wider", "last"}), false, out);
  EXPECT_EQ(out, "before\nab    wider  last\n");
}

TEST(SourceTable, IdNameUrlInListOrder) {
  const std::vector<Source> sources{source("src_1", "stripe", "https://hooks.test/s/1"),
                                    source("src_22", "gh", "https://hooks.test/s/22")};
  EXPECT_EQ(source_table(sources),
            "ID      NAME    URL\n"
            "src_1   stripe  https://hooks.test/s/1\n"
            "src_22  gh      https://hooks.test/s/22\n");
}

TEST(FixtureTable, EmptyIsTheTitleLine) {
  EXPECT_EQ(fixture_table({}), "PROVIDER  EVENT  DESCRIPTION\n");
}

// The 24 characters of "payment_intent.succeeded" set the EVENT column, so the title "EVENT" is
// followed by 19 + 2 spaces.
TEST(FixtureTable, ProviderEventDescription) {
  const std::vector<FixtureSummary> fixtures{
      {"stripe", "payment_intent.succeeded", "A payment went through"},
      {"github", "push", "Commits pushed"}};
  EXPECT_EQ(fixture_table(fixtures),
            "PROVIDER  EVENT                     DESCRIPTION\n"
            "stripe    payment_intent.succeeded  A payment went through\n"
            "github    push                      Commits pushed\n");
}

TEST(EventTable, TitlesThenOneRowPerEvent) {
  // The RECEIVED column depends on the time zone, so it is fixed before the table is built; the
  // expected 23:30:00 is the UTC time.
  test::ScopedEnv tz("TZ", "UTC0");
  const std::vector<Source> sources{source("src_1", "stripe", "u")};
  // The second event covers the fallbacks: src_9 is not among the sources, so its ID stands in for
  // the name, and an event without a type shows "-". The last two numbers appear as the DELIVERED
  // fraction, 1 and 2 as "1/2".
  const std::vector<EventSummary> events{
      event_summary("evt_1", "src_1", "charge.succeeded", EventStatus::delivered, 1, 2),
      event_summary("evt_22", "src_9", std::nullopt, EventStatus::received, 0, 0)};
  EXPECT_EQ(event_table(events, sources),
            "ID      RECEIVED             SOURCE  TYPE              STATUS     DELIVERED\n"
            "evt_1   2024-01-31 23:30:00  stripe  charge.succeeded  delivered  1/2\n"
            "evt_22  2024-01-31 23:30:00  src_9   -                 received   0/0\n");
}

// The vector types are spelled out because they select the overload.
TEST(ToJsonPretty, EmptyListsAreBrackets) {
  EXPECT_EQ(to_json_pretty(std::vector<Source>{}), "[]");
  EXPECT_EQ(to_json_pretty(std::vector<EventSummary>{}), "[]");
}

TEST(ToJsonPretty, SourceKeysInOrderIndentedTwoSpaces) {
  const std::string text = to_json_pretty(source("src_1", "stripe", "https://h/1"));
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"src_1\",\n  \"name\": \"stripe\",\n"
                               "  \"url\": \"https://h/1\",\n  \"methods\": [],\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n}")) << text;
}

// A missing event type is written as null; its key is not left out.
TEST(ToJsonPretty, EventSummaryList) {
  const std::vector<EventSummary> events{
      event_summary("evt_1", "src_1", std::nullopt, EventStatus::pending, 0, 1)};
  const std::string text = to_json_pretty(events);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"evt_1\",\n    \"source_id\": \"src_1\",\n"
                               "    \"received_at\": \"2024-01-31T23:30:00Z\",\n"
                               "    \"status\": \"pending\",\n    \"event_type\": null,\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
}

// Although the summary is a member of the event, its keys must appear at the top level and not
// inside a nested object. The line break and two spaces in the searched text tie "headers" to that
// same level.
TEST(ToJsonPretty, EventHasItsSummaryKeysFirst) {
  records::Event e;
  e.summary = event_summary("evt_9", "src_1", "t", EventStatus::failed, 0, 0);
  const std::string text = to_json_pretty(e);
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"evt_9\",\n")) << text;
  EXPECT_NE(text.find("\n  \"headers\": [],\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n  \"deliveries\": []\n}")) << text;
}

}  // namespace
}  // namespace morvanta
