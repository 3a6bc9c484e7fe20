/*
 * Feeds single keys to handle_key, and runs of keys to apply_key and settle_keys, then checks the
 * selection, filter text, flags and pending action they leave. The shared fixture has five
 * reported rows and no selection, with e4 at index 0 and e0 at index 4, so index i stands for row
 * e(4 - i). The last two tests cover what differs in a run: filtering is put off until the run is
 * settled or a key outside the filter line comes.
 */
#include "live/live_keys.hpp"

#include <gtest/gtest.h>

#include "live/live_view.hpp"
#include "testutil/live_view.hpp"

namespace morvanta::live {
namespace {

using namespace test;

KeyEvent ch(char32_t c, bool ctrl = false) { return KeyEvent::character(c, ctrl); }
KeyEvent key(KeyCode code) { return KeyEvent::named(code); }

// Five rows, "e4" on top to "e0" at the bottom.
LiveView five_rows(std::size_t targets = 1) {
  LiveView view = make_view(targets);
  for (int i = 0; i < 5; ++i) view.apply_report(report("e" + std::to_string(i)));
  // Gives the tests the same start whatever the reports did to the selection.
  view.selection.select(std::nullopt);
  return view;
}

struct MoveCase {
  std::optional<std::size_t> from;
  KeyEvent key;
  std::optional<std::size_t> to;
};

TEST(HandleKey, MovesTheSelectionWithinTheVisibleRows) {
  // Without a selection a move starts from row 0, so up lands on 0 and down on 1. Steps past an
  // end are cut: page down from 3 aims at 13 and stops at 4, page up from 2 aims at -8 and stops
  // at 0.
  const std::vector<MoveCase> cases{
      {std::nullopt, key(KeyCode::up), 0},
      {std::nullopt, key(KeyCode::down), 1},
      {std::nullopt, ch('j'), 1},
      {2, ch('k'), 1},
      {0, key(KeyCode::up), 0},
      {4, key(KeyCode::down), 4},
      {3, key(KeyCode::page_down), 4},
      {2, key(KeyCode::page_up), 0},
      {2, key(KeyCode::home), 0},
      {1, key(KeyCode::end), 4},
      {std::nullopt, key(KeyCode::end), 4},
      {2, ch('J'), 2},  // characters as reported: J is not j
  };
  for (const MoveCase& c : cases) {
    LiveView view = five_rows();
    view.selection.select(c.from);
    handle_key(view, c.key);
    EXPECT_EQ(view.selection.selected, c.to) << static_cast<int>(c.key.code) << " from "
                                             << c.from.value_or(99);
  }
}

TEST(HandleKey, NothingToSelectWithoutVisibleRows) {
  for (KeyCode code : {KeyCode::up, KeyCode::down, KeyCode::home, KeyCode::end, KeyCode::page_up,
                       KeyCode::page_down}) {
    LiveView view = make_view();
    // Leftovers of a longer list: the selection and the scroll offset must both go, not be cut to
    // a last row that does not exist.
    view.selection = ListState{3, 2};
    handle_key(view, key(code));
    EXPECT_FALSE(view.selection.selected);
    EXPECT_EQ(view.selection.offset, 0u);
  }
}

TEST(HandleKey, OnlyPressesCount) {
  LiveView view = five_rows();
  KeyEvent q = ch('q');
  q.kind = KeyKind::release;
  handle_key(view, q);
  q.kind = KeyKind::repeat;
  handle_key(view, q);
  EXPECT_FALSE(view.quit);
  q.kind = KeyKind::press;
  handle_key(view, q);
  EXPECT_TRUE(view.quit);
}

TEST(HandleKey, QuitKeys) {
  struct Case {
    KeyEvent key;
    bool quits;
  };
  for (const Case& c : {Case{ch('q'), true}, Case{key(KeyCode::esc), true}, Case{ch('c', true), true},
                        Case{ch('c'), false}, Case{ch('Q'), false}}) {
    LiveView view = five_rows();
    handle_key(view, c.key);
    EXPECT_EQ(view.quit, c.quits);
  }
}

TEST(HandleKey, ActionsForTheSelectedRow) {
  LiveView view = five_rows(3);
  view.selection.select(1);
  handle_key(view, ch('r'));
  EXPECT_EQ(view.pending, LiveAction(ReplayEvent{"e3"}));
  handle_key(view, ch('r', true));  // Control does not matter here
  EXPECT_EQ(view.pending, LiveAction(ReplayEvent{"e3"}));
  handle_key(view, ch('e'));
  EXPECT_EQ(view.pending, LiveAction(EditAndResend{"e3"}));
  // Digits count from 1, so '3' is target index 2, the last of three.
  handle_key(view, ch('3'));
  EXPECT_EQ(view.pending, LiveAction(SendToTarget{"e3", 2}));
  // '4' and '9' give indexes 3 and 8, beyond the three targets; '0' lies below the accepted digits
  // and R is not r. pending is emptied each time because a key without a use leaves it as it was.
  for (char32_t c : {U'4', U'9', U'0', U'R'}) {
    view.pending.reset();
    handle_key(view, ch(c));
    EXPECT_FALSE(view.pending) << static_cast<char>(c);
  }
}

TEST(HandleKey, NoTargetsNoDigitsAndNothingSelectedNoAction) {
  LiveView view = five_rows(0);
  view.selection.select(0);
  handle_key(view, ch('1'));
  EXPECT_FALSE(view.pending);
  // An action left from before must be cleared by r without a selection, not kept.
  view.pending = ReplayEvent{"old"};
  view.selection.select(std::nullopt);
  handle_key(view, ch('r'));
  EXPECT_FALSE(view.pending);
}

TEST(HandleKey, FilterModeTypesAppliesAndReselects) {
  LiveView view = five_rows();
  view.selection.select(3);
  handle_key(view, ch('/'));
  EXPECT_TRUE(view.filter_mode);
  EXPECT_EQ(view.selection.selected, 3u);
  // Outside the filter line q would quit and e would ask for an edit; here they are text, and so
  // is the c of Ctrl-C below.
  for (char32_t c : {U'q', U'e', U'2'}) handle_key(view, ch(c));
  handle_key(view, ch('c', true));
  EXPECT_EQ(view.filter_text, "qe2c");
  EXPECT_FALSE(view.quit);
  EXPECT_FALSE(view.pending);
  EXPECT_FALSE(view.selection.selected);  // no row holds it

  for (int i = 0; i < 3; ++i) handle_key(view, key(KeyCode::backspace));
  EXPECT_EQ(view.filter_text, "q");
  handle_key(view, key(KeyCode::backspace));
  // One more than there are characters: backspace on an empty line does nothing.
  handle_key(view, key(KeyCode::backspace));
  EXPECT_EQ(view.filter_text, "");
  handle_key(view, ch('2'));
  EXPECT_EQ(view.selection.selected, 0u);  // the first row that still shows: e2
  EXPECT_EQ(selected_id(view), "e2");
  // Goes through the filter handler, which still asks for a reselect; that lands on e2 again.
  handle_key(view, key(KeyCode::up));  // no move of its own in filter mode
  EXPECT_EQ(selected_id(view), "e2");

  handle_key(view, key(KeyCode::esc));
  EXPECT_FALSE(view.filter_mode);
  EXPECT_FALSE(view.quit);
  EXPECT_EQ(view.filter_text, "2");
  // The first Esc closed the filter line, so this one reaches the normal handler and quits.
  handle_key(view, key(KeyCode::esc));
  EXPECT_TRUE(view.quit);
}

TEST(HandleKey, BackspaceRemovesAWholeCharacter) {
  // These take two, three and four bytes in UTF-8, so removing a single byte would leave a broken
  // tail.
  for (const char* tail : {"é", "中", "\U0001F600"}) {
    LiveView view = make_view();
    view.filter_mode = true;
    view.filter_text = std::string("ab") + tail;
    handle_key(view, key(KeyCode::backspace));
    EXPECT_EQ(view.filter_text, "ab");
  }
}

TEST(HandleKey, TypedCharactersAreEncodedAsUtf8) {
  LiveView view = make_view();
  view.filter_mode = true;
  handle_key(view, ch(U'ß'));
  handle_key(view, ch(U'\U0001F600'));
  EXPECT_EQ(view.filter_text, "ß\U0001F600");
}

TEST(HandleKey, EnterAppliesCriteria) {
  LiveView view = five_rows();
  view.filter_mode = true;
  for (char32_t c : std::u32string(U"type:x")) handle_key(view, ch(c));
  EXPECT_EQ(view.generation, 0u);
  handle_key(view, key(KeyCode::enter));
  EXPECT_EQ(view.generation, 1u);
  EXPECT_EQ(view.filter.event_type, "x");
  EXPECT_FALSE(view.selection.selected);
}

TEST(ApplyKey, ARunOfFilterKeysReselectsOnceWhenSettled) {
  LiveView view = five_rows();
  view.selection.select(3);
  apply_key(view, ch('/'));
  for (char32_t c : std::u32string(U"e2")) apply_key(view, ch(c));
  // The list is not filtered again for each key of the run...
  EXPECT_EQ(view.filter_text, "e2");
  EXPECT_EQ(view.selection.selected, 3u);
  EXPECT_TRUE(view.reselect_due);
  // ...but once, when the run is over.
  settle_keys(view);
  EXPECT_FALSE(view.reselect_due);
  EXPECT_EQ(view.selection.selected, 0u);
  EXPECT_EQ(selected_id(view), "e2");
}

TEST(ApplyKey, AKeyOutsideTheFilterLineSeesTheListAsFiltered) {
  // "/", "3", Enter, "r" in one run: the replay is of the row that the
  // filter left on top, as if each key had been handled on its own.
  for (const bool one_by_one : {false, true}) {
    LiveView view = five_rows();
    view.selection.select(1);
    for (const KeyEvent& k : {ch('/'), ch('3'), key(KeyCode::enter), ch('r')}) {
      if (one_by_one) {
        handle_key(view, k);
      } else {
        apply_key(view, k);
      }
    }
    // Has nothing left to do in either case, since the list was settled at the latest before r was
    // handled.
    settle_keys(view);
    ASSERT_TRUE(view.pending);
    EXPECT_EQ(std::get<ReplayEvent>(*view.pending).event_id, "e3") << one_by_one;
    EXPECT_EQ(selected_id(view), "e3");
  }
}

}  // namespace
}  // namespace morvanta::live
