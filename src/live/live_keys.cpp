/*
 * Turns key presses into changes of the view: the selection, the filter line, the quit flag and
 * the pending action. apply_key sends a press to the filter or the normal handler by filter_mode.
 * Filter keys set reselect_due instead of filtering at once, and settle_keys later does that work
 * a single time. The normal handler runs after settling, so it acts on the list as filtered.
 */
#include "live/live_keys.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <unicode/utf8.h>

#include "live/live_view.hpp"

namespace morvanta::live {
namespace {

constexpr std::int64_t far = std::int64_t{1} << 62;

void move_selection(LiveView& view, std::int64_t step) {
  const std::size_t count = view.visible_rows().size();
  if (count == 0) {
    view.selection.select(std::nullopt);
    return;
  }
  // No selection counts as row 0, so down goes to row 1. With five rows, 3 + 10 = 13 is cut to 4.
  const auto from = static_cast<std::int64_t>(view.selection.selected.value_or(0));
  const std::int64_t last = static_cast<std::int64_t>(count) - 1;
  // Saturating: from + step cannot overflow with |step| <= 2^62.
  const std::int64_t to = std::clamp<std::int64_t>(from + step, 0, last);
  view.selection.select(static_cast<std::size_t>(to));
}

template <class Make>
void ask(LiveView& view, Make make) {
  if (const LiveRow* row = view.selected_row()) {
    view.pending = make(row->id);
  } else {
    // Without a selected row an earlier action is dropped too, so it is not carried out in place
    // of this one.
    view.pending.reset();
  }
}

void append_utf8(std::string& out, char32_t c) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool failed = false;
  U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
  // A surrogate or a value above U+10FFFF sets failed and adds nothing to the line.
  if (!failed) out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Removes the last UTF-8 character (its lead byte and continuation bytes).
void pop_character(std::string& text) {
  if (text.empty()) return;
  // For "ab中" the index steps from 4 over two continuation bytes to the lead byte at 2, leaving
  // "ab". The i > 0 test ends the search at the start of the text when no lead byte is found.
  std::size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  text.erase(i);
}

void handle_filter_key(LiveView& view, const KeyEvent& key) {
  switch (key.code) {
    case KeyCode::backspace:
      pop_character(view.filter_text);
      break;
    case KeyCode::enter:
    case KeyCode::esc:
      // Esc keeps and applies the text just as Enter does; neither restores the earlier filter.
      view.filter_mode = false;
      apply_filter_text(view);
      break;
    case KeyCode::character:
      append_utf8(view.filter_text, key.ch);
      break;
    default:
      break;
  }
  view.reselect_due = true;
}

void handle_normal_key(LiveView& view, const KeyEvent& key) {
  switch (key.code) {
    case KeyCode::up: return move_selection(view, -1);
    case KeyCode::down: return move_selection(view, 1);
    case KeyCode::page_up: return move_selection(view, -10);
    case KeyCode::page_down: return move_selection(view, 10);
    case KeyCode::home: return move_selection(view, -far);
    case KeyCode::end: return move_selection(view, far - 1);
    case KeyCode::esc:
      view.quit = true;
      return;
    case KeyCode::character:
      break;
    default:
      return;
  }
  switch (key.ch) {
    case U'k': return move_selection(view, -1);
    case U'j': return move_selection(view, 1);
    case U'/':
      view.filter_mode = true;
      return;
    case U'q':
      view.quit = true;
      return;
    case U'c':
      if (key.ctrl) view.quit = true;
      return;
    case U'r':
      return ask(view, [](const std::string& id) { return LiveAction(ReplayEvent{id}); });
    case U'e':
      return ask(view, [](const std::string& id) { return LiveAction(EditAndResend{id}); });
    default:
      break;
  }
  if (key.ch >= U'1' && key.ch <= U'9') {
    const auto index = static_cast<unsigned>(key.ch - U'1');
    // With three targets '3' gives index 2 and is taken; '4' gives 3 and leaves pending as it was.
    if (index < view.targets.size()) {
      ask(view, [&](const std::string& id) { return LiveAction(SendToTarget{id, index}); });
    }
  }
}

}  // namespace

void apply_key(LiveView& view, const KeyEvent& key) {
  if (key.kind != KeyKind::press) return;
  if (view.filter_mode) {
    handle_filter_key(view, key);
  } else {
    // An earlier filter key may have left the selection as it was in the old list; a move or an
    // action must start from the filtered one.
    settle_keys(view);
    handle_normal_key(view, key);
  }
}

void settle_keys(LiveView& view) {
  if (!view.reselect_due) return;
  view.reselect_due = false;
  view.reselect(std::nullopt);
}

void handle_key(LiveView& view, const KeyEvent& key) {
  apply_key(view, key);
  settle_keys(view);
}

}  // namespace morvanta::live
