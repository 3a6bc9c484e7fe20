#include "tui/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta::tui {
namespace {

KeyEvent named(KeyCode code) { return KeyEvent::named(code); }
KeyEvent ch(char32_t c) { return KeyEvent::character(c); }

// The bytes as the test's message shows them.
std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += "0123456789abcdef"[b >> 4];
      out += "0123456789abcdef"[b & 0xF];
    }
  }
  return out;
}

TEST(DecodeKeys, Table) {
  struct Case {
    std::string input;
    std::vector<KeyEvent> keys;
  };
  const std::vector<Case> cases{
      {"", {}},
      {"q", {ch('q')}},
      // UTF-8 characters whole; an ill-formed byte is no key
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {ch(U'é'), ch(U'€'), ch(U'😀')}},
      {"\xff" "a\xc3" "b\xed\xa0\x80" "c\xe2\x82", {ch('a'), ch('b'), ch('c')}},
      // a lone escape character is Esc, wherever it stands
      {"\x1b", {named(KeyCode::esc)}},
      {"a\x1b", {ch('a'), named(KeyCode::esc)}},
      // Alt with a key is dropped whole, the key included
      {"\x1bj", {}},
      {"\x1b" "dq", {ch('q')}},
      {"\x1b\xc3\xa9q", {ch('q')}},
      {"\x1b\rq", {ch('q')}},
      {"\x1b\x1b", {}},
      {"\x1b\x1b[Aq", {ch('q')}},
      // cursor keys, Home and End as terminals spell them
      {"\x1b[A\x1b[B\x1bOC\x1bOD", {named(KeyCode::up), named(KeyCode::down),
                                    named(KeyCode::right), named(KeyCode::left)}},
      {"\x1b[1A\x1bO1B", {named(KeyCode::up), named(KeyCode::down)}},
      {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {named(KeyCode::home), named(KeyCode::home),
                                     named(KeyCode::home), named(KeyCode::home)}},
      {"\x1b[F\x1bOF\x1b[4~\x1b[8~", {named(KeyCode::end), named(KeyCode::end),
                                     named(KeyCode::end), named(KeyCode::end)}},
      {"\x1b[5~\x1b[6~", {named(KeyCode::page_up), named(KeyCode::page_down)}},
      // sequences not known are dropped whole, and what follows them counts
      {"\x1b[15~q", {ch('q')}},
      {"\x1b[1;5A", {}},
      {"\x1b[200~x\x1b[201~", {ch('x')}},
      {"\x1bOPq", {ch('q')}},
      {"\x1bO5Pq", {ch('q')}},
      {"\x1b[ Aq", {ch('q')}},
      {"\x1b[111111111111111111111111111111111111111~q", {ch('q')}},
      // mouse reports: SGR, and X10 with its three bytes whatever they are
      {"\x1b[<0;11;3M\x1b[<0;11;3mj", {ch('j')}},
      {"\x1b[M q#j", {ch('j')}},
      {"\x1b[M\x1b\x1b[j", {ch('j')}},
      {"\x1b[M\xff\xc3\xa9j", {ch('j')}},
      {"\x1b[32;81;3Mj", {ch('j')}},
      // focus reports
      {"\x1b[I\x1b[Oj", {ch('j')}},
      // strings up to ST or BEL: OSC, DCS, SOS, PM, APC
      {"\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\j", {ch('j')}},
      {"\x1b]11;rgb:ffff/ffff/ffff\x07j", {ch('j')}},
      {"\x1bP1$r0m\x1b\\\x1bXsos\x1b\\\x1b^pm\x07\x1b_apc\x1b\\j", {ch('j')}},
      {"\x1b]52;c;cXVpdCByZXNlbmQ=\r\n\x03\x1b\\j", {ch('j')}},
      // an escape character within a string ends it, and begins its own
      {"\x1b]11;rgb\x1b[Aj", {named(KeyCode::up), ch('j')}},
      // a sequence broken by a byte that is no part of one is dropped with it
      {"\x1b[1\rq", {ch('q')}},
      {"\x1b[1\x1b[B", {named(KeyCode::down)}},
      // a sequence cut short is dropped
      {"\x1b[12", {}},
      {"\x1bO", {}},
      {"\x1b]11;rgb", {}},
      {"\x1b[M q", {}},
      // control characters
      {"\r\n\t\x7f\x08\x03", {named(KeyCode::enter), named(KeyCode::enter), named(KeyCode::tab),
                              named(KeyCode::backspace), named(KeyCode::backspace),
                              KeyEvent::character('c', true)}},
      {"\x1c\xc2\x85", {named(KeyCode::other), named(KeyCode::other)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_keys(c.input), c.keys) << shown(c.input);
  }
}

TEST(KeyDecoder, TakesNoBytePastTheKeyItGives) {
  // Each key is known at its last byte: a reader that stops there leaves
  // the rest unread.
  const std::string input = "e\x1b[Bx\xc3\xa9\x1bOA\x1b]0;t\x07q";
  const std::vector<std::size_t> ends{1, 4, 5, 7, 10, 17};
  KeyDecoder decoder;
  std::vector<std::size_t> seen;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (decoder.push(static_cast<unsigned char>(input[i]))) seen.push_back(i + 1);
  }
  EXPECT_EQ(seen, ends);
  EXPECT_FALSE(decoder.patience());
}

TEST(KeyDecoder, WaitsForTheRestOfASplitSequence) {
  struct Case {
    std::string held;
    std::optional<std::chrono::milliseconds> patience;
    std::optional<KeyEvent> given_up;
  };
  const std::vector<Case> cases{
      {"", std::nullopt, std::nullopt},
      {"\x1b", KeyDecoder::escape_delay, named(KeyCode::esc)},
      {"\x1b\x1b", KeyDecoder::escape_delay, std::nullopt},
      {"\x1b[", KeyDecoder::escape_delay, std::nullopt},
      {"\x1b[1;", KeyDecoder::escape_delay, std::nullopt},
      {"\x1bO", KeyDecoder::escape_delay, std::nullopt},
      {"\x1b[M ", KeyDecoder::escape_delay, std::nullopt},
      {"\xe2\x82", KeyDecoder::escape_delay, std::nullopt},
      {"\x1b]11;rgb:", KeyDecoder::string_delay, std::nullopt},
      {"\x1bPq\x1b", KeyDecoder::string_delay, std::nullopt},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    for (const char b : c.held) EXPECT_FALSE(decoder.push(static_cast<unsigned char>(b)));
    EXPECT_EQ(decoder.patience(), c.patience) << shown(c.held);
    EXPECT_EQ(decoder.give_up(), c.given_up) << shown(c.held);
    EXPECT_FALSE(decoder.patience());
  }
  // The rest, arriving in time, completes the key.
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.push(0x1b));
  EXPECT_FALSE(decoder.push('['));
  EXPECT_EQ(decoder.push('B'), named(KeyCode::down));
  EXPECT_GE(KeyDecoder::escape_delay, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace morvanta::tui
