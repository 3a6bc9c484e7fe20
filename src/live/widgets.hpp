// The names of the widget layer that the live view draws and reads keys
// with, taken into its own namespace.
#pragma once

#include "tui/block.hpp"
#include "tui/buffer.hpp"
#include "tui/glyphs.hpp"
#include "tui/keys.hpp"
#include "tui/layout.hpp"
#include "tui/list.hpp"
#include "tui/paragraph.hpp"

namespace morvanta::live {

using tui::Block;
using tui::Buffer;
using tui::Constraint;
using tui::Direction;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;
using tui::Line;
using tui::List;
using tui::ListState;
using tui::Paragraph;
using tui::Rect;
using tui::split;

}  // namespace morvanta::live
