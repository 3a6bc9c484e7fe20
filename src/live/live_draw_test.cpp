/*
 * Paints views into in-memory buffers and compares the cells, and checks the line builders
 * directly where layout doesn't matter. Times are measured against a fixed `now` and the fixture
 * sets the zone to UTC, so the clock times expected here hold on any machine. Most expected
 * positions follow from the layout: one title row, one bottom row, and between them two bordered
 * panes of 45 and 55 percent. The helpers below build a view with a single event and read rows
 * back without their trailing blanks.
 */
#include "live/live_draw.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "testutil/scoped_env.hpp"
#include "live/live_filter.hpp"
#include "tui/paragraph.hpp"
#include "testutil/live_view.hpp"
#include "view/time_text.hpp"

namespace morvanta::live {
namespace {

using namespace test;
using test::ScopedEnv;
using Lines = std::vector<std::string>;

// 2023-11-14T22:13:20Z
const json::Timestamp now = json::Timestamp::from_unix(1700000000);

class LiveDraw : public ::testing::Test {
 protected:
  // Members are built before this body runs, so tzset already finds TZ set to UTC.
  LiveDraw() { ::tzset(); }
  ~LiveDraw() override { ::tzset(); }
  ScopedEnv tz_{"TZ", "UTC"};
};

// Unused cells read back as spaces; trimming them lets expected rows be written without padding.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Takes the view by mutable reference because draw may move its scroll offset.
Lines screen(Buffer& b, LiveView& view) {
  draw(b, view, now);
  Lines out;
  for (const std::string& line : b.lines()) out.push_back(rtrim(line));
  return out;
}

// The text of columns [x, x + width) of row y.
std::string cut(const Buffer& b, std::uint16_t y, std::uint16_t x, std::uint16_t width) {
  std::string out;
  // Goes cell by cell, as a border character takes one column but three bytes, and a substring of
  // the row's text would start in the wrong place.
  for (std::uint16_t i = x; i < x + width; ++i) out += b.at(i, y).symbol;
  return rtrim(out);
}

// The size is read only when there is no text, for "(7 bytes, not text)". The second header
// carries a raw escape character that must never reach the screen.
records::Event loaded_event(std::string id, std::optional<std::string> text) {
  records::Event event;
  event.summary.id = std::move(id);
  event.summary.size = 7;
  event.headers = {{"Content-Type", "application/json"}, {"X-Evil", "a\x1b[31mb"}};
  event.body.text = std::move(text);
  return event;
}

// The arrival time is overwritten with `now`, so the row reads 22:13:20. The only row is selected
// without a call to select, and the tests that use selected_row rely on that.
LiveView one_row_view(std::size_t targets, std::vector<listen::TargetOutcome> outcomes) {
  LiveView view = make_view(targets);
  view.apply_report(report("evt_1", std::move(outcomes), 1, "src_1", "paid"));
  view.find_row("evt_1")->received_at = now;
  return view;
}

TEST_F(LiveDraw, WholeFrame) {
  LiveView view = one_row_view(1, {answered(200, 12)});
  view.status = "connected";
  view.details["evt_1"] = loaded_event("evt_1", R"({"b":1,"a":[true]})");
  Buffer b(Rect{0, 0, 80, 14});
  const Lines lines = screen(b, view);
  EXPECT_EQ(lines[0], "morvanta listen  Shop (dev)  -> http://localhost:3000  connected");
  // 45 percent of 80 columns is 36, which leaves 44 for the details.
  EXPECT_EQ(lines[1], "┌ Events ──────────────────────────┐┌ Detail ──────────────────────────────────┐");
  EXPECT_EQ(cut(b, 2, 0, 36), "│22:13:20  200    Orders  paid     │");
  EXPECT_EQ(cut(b, 3, 0, 36), "│                                  │");
  const Lines detail{
      "evt_1",
      "Orders  paid",
      "",
      "Local targets",
      "  http://localhost:3000  200  12 ms  (the",
      "attempt)",
      "",
      "Headers",
      "  Content-Type: application/json",
      "  X-Evil: a\uFFFD[31mb",
  };
  // The pane has 10 inner rows: 14 less the title, the bottom line and two borders. The target
  // line wraps onto a second row, so the headers end on the last one and the body, though loaded,
  // doesn't show.
  for (std::size_t i = 0; i < detail.size(); ++i) {
    // Column 37 is the first inside the detail pane's left border at 36, and 42 is its 44 columns
    // less both borders.
    EXPECT_EQ(cut(b, static_cast<std::uint16_t>(2 + i), 37, 42), detail[i]) << i;
  }
  EXPECT_EQ(lines[13],
            "↑↓ move  / filter (source: status: type:)  r replay  e edit & resend  q quit");
  // Styles: title bold, status grey, selected row reversed, status green.
  EXPECT_TRUE(b.at(0, 0).style.bold);
  // A byte count serves as a column here only because this title is plain ASCII.
  EXPECT_TRUE(b.at(static_cast<std::uint16_t>(lines[0].size() - 1), 0).style.dim);
  // The highlight fills the inner width, columns 1 to 34, past the end of the row's text, but
  // leaves the border at 35 alone.
  EXPECT_TRUE(b.at(1, 2).style.reversed);
  EXPECT_TRUE(b.at(34, 2).style.reversed);
  EXPECT_FALSE(b.at(35, 2).style.reversed);
  // The status starts at column 11: one border, eight characters of time and two spaces.
  EXPECT_EQ(b.at(11, 2).style.color, Color::green);
  EXPECT_EQ(b.at(1, 2).style.color, Color::none);
  EXPECT_TRUE(b.at(37, 2).style.bold);
  EXPECT_TRUE(b.at(0, 13).style.dim);
}

TEST_F(LiveDraw, BodyLines) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> body;
  };
  // JSON is indented anew with its keys sorted; other text is split into lines, where neither "\r"
  // nor the final newline leaves a trace. Empty text gives no lines at all, unlike a missing text,
  // which is replaced by the size. The two leading spaces come from the pane.
  const std::vector<Case> cases{
      {R"({"z":1,"a":{"y":null,"b":[1,2]}})",
       {"  {", "    \"a\": {", "      \"b\": [", "        1,", "        2", "      ],",
        "      \"y\": null", "    },", "    \"z\": 1", "  }"}},
      {"plain\r\ntext\n", {"  plain", "  text"}},
      {"", {}},
      {std::nullopt, {"  (7 bytes, not text)"}},
  };
  for (const Case& c : cases) {
    LiveView view = one_row_view(1, {});
    // Assigning an event converts it to DetailLoaded, and its body lines are ready from then on.
    view.details["evt_1"] = loaded_event("evt_1", c.text);
    std::vector<Line> lines = detail_lines(view, *view.selected_row());
    std::vector<std::string> body;
    bool in_body = false;
    for (const Line& l : lines) {
      // Collecting comes before the check for the heading, so "Body" itself stays out of the
      // result.
      if (in_body) body.push_back(l.plain());
      if (l.plain() == "Body") in_body = true;
    }
    EXPECT_EQ(body, c.body);
  }
}

TEST_F(LiveDraw, ALongBodyIsFormattedOnceAndOnlyWhatFitsIsDrawn) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += (i == 0 ? "" : ",") + std::to_string(i);
  text += "]";
  LiveView view = one_row_view(1, {});
  view.details["evt_1"] = loaded_event("evt_1", text);
  const auto& loaded = std::get<DetailLoaded>(view.details.at("evt_1"));
  // One line for each of the 100000 numbers and one for each bracket.
  ASSERT_EQ(loaded.body_lines.size(), 100002u);
  EXPECT_EQ(loaded.body_lines[1], "  0,");

  // Eleven lines come before the body, so 13 leaves room for the opening bracket and the first
  // number.
  const std::vector<Line> first = detail_lines(view, *view.selected_row(), 13);
  ASSERT_EQ(first.size(), 13u);
  EXPECT_EQ(first[12].plain(), "    0,");
  const std::vector<Line> all = detail_lines(view, *view.selected_row());
  EXPECT_EQ(all.size(), 11u + 100002);
  // The limit may only shorten the list; the lines it keeps must be the same ones.
  EXPECT_EQ(std::vector<Line>(all.begin(), all.begin() + 13), first);

  // As many lines as rows wrap to what the whole paragraph shows.
  const Rect area{0, 0, 7, 13};
  // At 7 columns many lines wrap, so 13 lines need more than the 13 rows there are, and what the
  // limit left out could not have shown anyway.
  Buffer whole(area);
  Paragraph{all, true}.render(area, whole);
  Buffer cut_short(area);
  Paragraph{detail_lines(view, *view.selected_row(), area.height), true}.render(area, cut_short);
  EXPECT_EQ(cut_short.lines(), whole.lines());
}

TEST_F(LiveDraw, DetailLinesOfOutcomesAttemptsAndSends) {
  LiveView view = one_row_view(2, {failed("no response within 18 s"),
                                   answered(200, 5, "http://localhost:3001/")});
  // The same event reported again replaces the row's outcomes and attempt number and raises its
  // arrivals to 2, so each target is listed once below.
  view.apply_report(report("evt_1", {failed("no response within 18 s"),
                                     answered(200, 5, "http://localhost:3001/")},
                           3));
  // Put straight into the row, as a local send would leave it; it must be listed apart from the
  // relayed outcomes.
  view.find_row("evt_1")->sent.push_back(answered(404, 1500, "http://localhost:3001/"));
  std::vector<std::string> got;
  for (const Line& l : detail_lines(view, *view.selected_row())) got.push_back(l.plain());
  EXPECT_EQ(got, (Lines{"evt_1", "Orders  paid", "", "Local targets",
                        "  http://localhost:3000  failed  no response within 18 s  (the attempt)",
                        "  http://localhost:3001  200  5 ms", "  attempt 3",
                        "  arrived 2 times here (retries and replays); the latest above",
                        "  http://localhost:3001  404  1500 ms  (sent from here, not recorded)", "",
                        "Loading the event..."}));

  // Outcome lines are in the default colours, whatever their status.
  for (const Line& l : detail_lines(view, *view.selected_row())) {
    if (l.plain().starts_with("  http://")) {
      for (const StyledRun& run : l.runs()) EXPECT_EQ(run.style, Style{}) << l.plain();
    }
  }

  LiveView none = one_row_view(0, {});
  none.details["evt_1"] = DetailFailed{"could not get evt_1"};
  const std::vector<Line> lines = detail_lines(none, *none.selected_row());
  // Index 4 is the line right after the "Local targets" heading.
  EXPECT_EQ(lines[4].plain(), "  not forwarded in this session");
  // The error stands in place of headers and body, so it is the last line.
  EXPECT_EQ(lines.back(), Line("could not get evt_1", styles::red));
}

TEST_F(LiveDraw, ListColoursByStatus) {
  struct Case {
    std::vector<listen::TargetOutcome> outcomes;
    const char* status;
    Style style;
  };
  // The first outcome decides the status: a failure followed by a 200 reads "failed". Short
  // statuses are padded to six columns, and the padding belongs to the coloured run.
  for (const Case& c : {Case{{answered(201)}, "201   ", styles::green},
                        Case{{answered(404)}, "404   ", styles::red},
                        Case{{failed("x"), answered(200)}, "failed", styles::red},
                        Case{{}, "-     ", styles::dim}}) {
    LiveView view = one_row_view(1, c.outcomes);
    const Line line = event_list_item(view, view.rows()[0], now);
    // The runs are the time, the status, and the source with the type; the colour checks rely on
    // the status being the second.
    ASSERT_EQ(line.runs().size(), 3u);
    EXPECT_EQ(line.runs()[1], (StyledRun{c.status, c.style}));
  }
  LiveView stored = make_view();
  stored.apply_page(0, page({summary("evt_s", "src_x", std::nullopt)}));
  const Line line = event_list_item(stored, stored.rows()[0], now);
  // A source without a known name shows its id, a missing type shows "-", and a status longer than
  // six characters is not cut.
  EXPECT_EQ(line.plain(), "22:13:20  delivered src_x  -");
  EXPECT_EQ(line.runs()[1].style, styles::red);
}

TEST_F(LiveDraw, RowTimeTodayOrWithDate) {
  EXPECT_EQ(view::format_row_time(json::Timestamp::from_unix(1700000000 - 3600), now), "21:13:20");
  // A full day earlier falls on another date, so the seconds give way to month and day.
  EXPECT_EQ(view::format_row_time(json::Timestamp::from_unix(1700000000 - 86400), now), "Nov 13 22:13");
  {
    ScopedEnv tz("TZ", "Asia/Tokyo");  // 07:13 on the 15th there
    // Today is the local date, not the last 24 hours: seven hours back is 00:13:20, still the 15th
    // in Tokyo, though the 14th in UTC.
    EXPECT_EQ(view::format_row_time(json::Timestamp::from_unix(1700000000 - 3600 * 7), now), "00:13:20");
    // Another 13 minutes and 21 seconds back is 23:59:59, one second before local midnight, which
    // is enough to bring in the date.
    EXPECT_EQ(view::format_row_time(json::Timestamp::from_unix(1700000000 - 3600 * 7 - 13 * 60 - 21), now),
              "Nov 14 23:59");
  }
}

TEST_F(LiveDraw, TitleAndHelpFollowTheTargets) {
  struct Case {
    std::size_t targets;
    const char* title;
    const char* help;
  };
  for (const Case& c : {
           Case{0, "morvanta listen  Shop (dev)  ->   connecting",
                "↑↓ move  / filter (source: status: type:)  r replay  e edit & resend  q quit"},
           Case{3,
                "morvanta listen  Shop (dev)  -> http://localhost:3000, http://localhost:3001, "
                "http://localhost:3002  connecting",
                "↑↓ move  / filter (source: status: type:)  r replay  1-3 to one target  e edit & "
                "resend  q quit"}}) {
    LiveView view = make_view(c.targets);
    // 200 columns hold the longest title and help whole; with six rows the bottom line is row 5.
    Buffer b(Rect{0, 0, 200, 6});
    const Lines lines = screen(b, view);
    EXPECT_EQ(lines[0], c.title);
    EXPECT_EQ(lines[5], c.help);
  }
}

// Each step adds a stronger state and leaves the weaker ones set, so the result shows which one
// wins.
TEST_F(LiveDraw, BottomLinePriorities) {
  LiveView view = make_view(2);
  view.filter_text = "abc";
  EXPECT_EQ(bottom_text(view),
            "↑↓ move  / filter (abc)  r replay  1-2 to one target  e edit & resend  q quit");
  view.notice = "Replaying evt_1...";
  EXPECT_EQ(bottom_text(view), "Replaying evt_1...");
  view.filter_mode = true;
  EXPECT_EQ(bottom_text(view), "filter: abc_   Enter to apply, Esc to close");
}

TEST_F(LiveDraw, TypedFilterTextIsMadeSafe) {
  LiveView view = make_view();
  // The first three bytes are U+202E, which turns the direction of the text that follows. The
  // literal is split after them because a hex escape takes every hex digit it meets, and "b" is
  // one.
  view.filter_text = "a\xE2\x80\xAE" "b\x1b[2J";
  view.filter_mode = true;
  EXPECT_EQ(bottom_text(view), "filter: a\uFFFDb\uFFFD[2J_   Enter to apply, Esc to close");
  view.filter_mode = false;
  EXPECT_EQ(bottom_text(view),
            "↑↓ move  / filter (a\uFFFDb\uFFFD[2J)  r replay  e edit & resend  q quit");
}

TEST_F(LiveDraw, EmptyListTexts) {
  struct Case {
    bool in_flight;
    std::optional<std::string> error;
    const char* filter;
    const char* text;
  };
  // Each case removes the reason that won in the case before, so the texts appear in their order
  // of priority.
  for (const Case& c : {Case{true, "boom", "x", "Loading the stored events..."},
                        Case{false, "boom", "x", "boom"},
                        Case{false, std::nullopt, "x", "No events match the filter."},
                        Case{false, std::nullopt, "", "No events yet. Waiting for some..."}}) {
    LiveView view = make_view();
    view.page_in_flight = c.in_flight;
    view.page_error = c.error;
    view.filter_text = c.filter;
    Buffer b(Rect{0, 0, 100, 8});
    draw(b, view, now);
    // The left pane is 45 of the 100 columns, and its text leaves out two on each side: 41,
    // starting at column 2.
    EXPECT_EQ(cut(b, 2, 2, 41), c.text);
    EXPECT_TRUE(b.at(2, 2).style.dim);
    EXPECT_EQ(cut(b, 2, 46, 53), "") << "no detail without a selection";
  }
  // With rows, a page error is not shown.
  LiveView view = one_row_view(1, {answered(200)});
  view.page_error = "boom";
  Buffer b(Rect{0, 0, 80, 8});
  draw(b, view, now);
  for (const std::string& line : b.lines()) EXPECT_EQ(line.find("boom"), std::string::npos);
}

TEST_F(LiveDraw, EmptyListTextWrapsInANarrowBox) {
  LiveView view = make_view();
  // 45 percent of 40 is 18, less two columns on each side.
  Buffer b(Rect{0, 0, 40, 8});  // 14 columns for the text
  draw(b, view, now);
  EXPECT_EQ(cut(b, 2, 2, 14), "No events yet.");
  EXPECT_EQ(cut(b, 3, 2, 14), "Waiting for");
  EXPECT_EQ(cut(b, 4, 2, 14), "some...");
}

TEST_F(LiveDraw, TinySizesDrawWhatFits) {
  // For nearly all of these sizes the check is just that drawing gets through, with no rectangle
  // going below zero or outside the buffer.
  for (std::uint16_t w : {0, 1, 2, 3, 4, 5, 9, 20}) {
    for (std::uint16_t h : {0, 1, 2, 3, 4, 5, 7}) {
      LiveView view = one_row_view(2, {answered(200)});
      view.details["evt_1"] = loaded_event("evt_1", "x");
      Buffer b(Rect{0, 0, w, h});
      draw(b, view, now);
      // The title is looked for only where its first word fits.
      if (w >= 9 && h >= 1) {
        EXPECT_EQ(b.row_text(0).substr(0, 8), "morvanta");
      }
    }
  }
  LiveView view = make_view();
  Buffer b(Rect{0, 0, 20, 3});
  // With three rows the middle part is a single one, so only the top borders of the panes, 9 and
  // 11 columns wide, are left of them.
  EXPECT_EQ(screen(b, view), (Lines{"morvanta listen  Sho", "┌ Events┐┌ Detail ─┐", "↑↓ move  / filter (s"}));
}

TEST_F(LiveDraw, ScrollsTheListToTheSelection) {
  LiveView view = make_view();
  // Each report goes in at the top, so e29 ends up at index 0.
  for (int i = 0; i < 30; ++i) view.apply_report(report("e" + std::to_string(i)));
  view.selection.select(20);
  Buffer b(Rect{0, 0, 80, 10});  // 6 list rows
  draw(b, view, now);
  // The list scrolls no further than it must: with six rows, an offset of 15 puts index 20 on the
  // last one, which is screen row 7.
  EXPECT_EQ(view.selection.offset, 15u);
  EXPECT_TRUE(b.at(1, 7).style.reversed);
  EXPECT_FALSE(b.at(1, 6).style.reversed);
  EXPECT_EQ(cut(b, 2, 37, 42), "e9");  // index 20 is e9
}

TEST_F(LiveDraw, WideTextKeepsTheBorders) {
  LiveView view = make_view();
  // These characters take two columns each, so text measured in bytes or characters would push the
  // borders out of place.
  view.apply_report(report("evt_中文", {answered(200)}, 1, "src_1", "注文.支払い済み"));
  view.find_row("evt_中文")->received_at = now;
  Buffer b(Rect{0, 0, 40, 6});
  draw(b, view, now);
  const std::string row = b.row_text(2);
  EXPECT_EQ(tui::columns(row), 40u);
  // The list pane is 18 columns wide, so its right border belongs at column 17.
  EXPECT_EQ(b.at(17, 2).symbol, "│");
}

}  // namespace
}  // namespace morvanta::live
