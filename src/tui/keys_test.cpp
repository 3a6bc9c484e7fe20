#include "tui/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta::tui {
namespace {

std::vector<KeyInput> chars(std::u32string_view text) {
  std::vector<KeyInput> out;
  for (char32_t c : text) out.emplace_back(c);
  return out;
}

KeyEvent named(KeyCode code) { return KeyEvent::named(code); }
KeyEvent ch(char32_t c) { return KeyEvent::character(c); }

TEST(DecodeKeys, Table) {
  struct Case {
    std::u32string input;
    std::vector<KeyEvent> keys;
  };
  const std::vector<Case> cases{
      {U"", {}},
      {U"q", {ch('q')}},
      // a lone escape character is Esc, wherever it stands
      {U"\x1b", {named(KeyCode::esc)}},
      {U"a\x1b", {ch('a'), named(KeyCode::esc)}},
      // Alt with a key is dropped whole, the key included
      {U"\x1bj", {}},
      {U"\x1b" "dq", {ch('q')}},
      {U"\x1b\x1b", {}},
      // cursor keys, Home and End as terminals spell them
      {U"\x1b[A\x1b[B\x1bOC\x1bOD", {named(KeyCode::up), named(KeyCode::down),
                                     named(KeyCode::right), named(KeyCode::left)}},
      {U"\x1b[H\x1bOH\x1b[1~\x1b[7~", {named(KeyCode::home), named(KeyCode::home),
                                      named(KeyCode::home), named(KeyCode::home)}},
      {U"\x1b[F\x1bOF\x1b[4~\x1b[8~", {named(KeyCode::end), named(KeyCode::end),
                                      named(KeyCode::end), named(KeyCode::end)}},
      {U"\x1b[5~\x1b[6~", {named(KeyCode::page_up), named(KeyCode::page_down)}},
      // sequences not known are dropped whole, and what follows them counts
      {U"\x1b[15~q", {ch('q')}},
      {U"\x1b[1;5A", {}},
      {U"\x1b[200~x", {ch('x')}},
      {U"\x1bOPq", {ch('q')}},
      // a sequence cut short is dropped
      {U"\x1b[12", {}},
      {U"\x1bO", {}},
      // control characters
      {U"\r\n\t\x7f\x08\x03", {named(KeyCode::enter), named(KeyCode::enter), named(KeyCode::tab),
                              named(KeyCode::backspace), named(KeyCode::backspace),
                              KeyEvent::character('c', true)}},
      {U"\x1c\u0085", {named(KeyCode::other), named(KeyCode::other)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_keys(chars(c.input)), c.keys) << std::string(c.input.begin(), c.input.end());
  }
}

TEST(DecodeKeys, RecognisedKeysPassAndEndAnEscape) {
  const std::vector<KeyInput> input{U'\x1b', named(KeyCode::up), U'\x1b'};
  EXPECT_EQ(decode_keys(input), (std::vector<KeyEvent>{named(KeyCode::esc), named(KeyCode::up),
                                                       named(KeyCode::esc)}));
}

}  // namespace
}  // namespace morvanta::tui
