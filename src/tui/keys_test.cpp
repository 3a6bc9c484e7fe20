#include "tui/keys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace morvanta::tui {

// How a failed test shows a key.
void PrintTo(const KeyEvent& key, std::ostream* out) {
  *out << "{code " << static_cast<int>(key.code) << ", U+" << std::hex
       << static_cast<std::uint32_t>(key.ch) << std::dec << (key.ctrl ? ", ctrl" : "")
       << (key.alt ? ", alt" : "") << ", kind " << static_cast<int>(key.kind) << "}";
}

namespace {

using Clock = KeyDecoder::Clock;
using std::chrono::milliseconds;

KeyEvent named(KeyCode code) { return KeyEvent::named(code); }
KeyEvent ch(char32_t c) { return KeyEvent::character(c); }
KeyEvent alt(char32_t c) { return KeyEvent::character(c).with_alt(); }
KeyEvent ctrl(char32_t c) { return KeyEvent::character(c, true); }
const KeyEvent esc = named(KeyCode::esc);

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
      // a lone escape character is Esc, wherever it stands; two are one Esc
      {"\x1b", {esc}},
      {"a\x1b", {ch('a'), esc}},
      {"\x1b\x1b", {esc}},
      {"\x1b\x1b\x1b", {esc, esc}},
      // Alt with a key is that key, with Alt
      {"\x1bj", {alt('j')}},
      {"\x1b" "dq", {alt('d'), ch('q')}},
      {"\x1b\xc3\xa9q", {alt(U'é'), ch('q')}},
      {"\x1b\xffq", {ch('q')}},
      {"\x1b\rq", {named(KeyCode::enter).with_alt(), ch('q')}},
      {"\x1b\x03", {ctrl('c').with_alt()}},
      {"\x1b\x1b[Aq", {named(KeyCode::up).with_alt(), ch('q')}},
      {"\x1b\x1bq", {alt('q')}},
      // a string's introducer alone is Alt with its character
      {"\x1bP", {alt('P')}},
      {"\x1b]", {alt(']')}},
      {"\x1bX", {alt('X')}},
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
      {"\x1bOPq", {ch('q')}},
      {"\x1bO5Pq", {ch('q')}},
      {"\x1bO~q", {ch('q')}},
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
      // a bracketed paste is dropped whole, whatever it holds
      {"\x1b[200~qr1e2\x1b[201~j", {ch('j')}},
      {"\x1b[200~\x1b\x1b[20\x1b[200~\x03\x1b[201~j", {ch('j')}},
      {"\x1b[200~q", {}},
      // strings up to ST or BEL: OSC, DCS, SOS, PM, APC
      {"\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\j", {ch('j')}},
      {"\x1b]11;rgb:ffff/ffff/ffff\x07j", {ch('j')}},
      {"\x1bP1$r0m\x1b\\\x1bXsos\x1b\\\x1b^pm\x07\x1b_apc\x1b\\j", {ch('j')}},
      {"\x1bP\x1b\\j", {ch('j')}},
      // a string holds BS, HT, LF, VT, FF, CR and any byte from space up
      {"\x1b]52;c;cXVp\b\t\n\v\f\r\x7f\xc3\xa9\xff\x1b\\j", {ch('j')}},
      // CAN and SUB cancel a string; any other control ends it and counts
      {"\x1b]11;rgb\x18j\x1bPq\x1aj", {ch('j'), ch('j')}},
      {"\x1bPqqq\x03j", {ctrl('c'), ch('j')}},
      {"\x1b]52;c;abc\x1cj", {named(KeyCode::other), ch('j')}},
      // an escape character within a string ends it, and begins its own
      {"\x1b]11;rgb\x1b[Aj", {named(KeyCode::up), ch('j')}},
      {"\x1b]11;rgb\x1bqj", {alt('q'), ch('j')}},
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
                              named(KeyCode::backspace), named(KeyCode::backspace), ctrl('c')}},
      {"\x1c\xc2\x85", {named(KeyCode::other), named(KeyCode::other)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_keys(c.input), c.keys) << shown(c.input);
  }
}

TEST(DecodeKeys, EverySequenceOfTheTableIsItsKey) {
  for (const KeySequence& known : key_sequences) {
    const std::string bytes = "\x1b" + std::string(known.bytes);
    EXPECT_EQ(decode_keys(bytes + "q"), (std::vector{named(known.code), ch('q')})) << shown(bytes);
    EXPECT_EQ(decode_keys("\x1b" + bytes), std::vector{named(known.code).with_alt()})
        << shown(bytes);
  }
}

// What a terminal sends, in pieces with a pause before each.
struct Piece {
  int after_ms;
  std::string bytes;
};

// The keys the decoder gives when the pieces come at their times and
// nothing after them: given up whenever a deadline passes before the next
// byte, as the screen does.
std::vector<KeyEvent> decode_in_time(const std::vector<Piece>& pieces) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  const auto wait_until = [&](std::optional<Clock::time_point> until) {
    for (auto due = decoder.deadline(); due && (!until || *due <= *until);) {
      if (std::optional<KeyEvent> key = decoder.give_up()) keys.push_back(*key);
      due = decoder.deadline();
    }
  };
  Clock::time_point now{};
  for (const Piece& piece : pieces) {
    now += milliseconds(piece.after_ms);
    wait_until(now);
    for (const char b : piece.bytes) {
      if (std::optional<KeyEvent> key = decoder.push(static_cast<unsigned char>(b), now)) {
        keys.push_back(*key);
      }
    }
  }
  wait_until(std::nullopt);
  return keys;
}

std::string shown(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& piece : pieces) {
    out += "+" + std::to_string(piece.after_ms) + "ms " + shown(piece.bytes) + " ";
  }
  return out;
}

TEST(KeyDecoder, TimedTable) {
  struct Case {
    std::vector<Piece> pieces;
    std::vector<KeyEvent> keys;
  };
  const std::string paste_part(300, 'q');
  const std::vector<Case> cases{
      // a key split by a slow link, within the escape delay, is one key
      {{{0, "\x1b"}, {150, "[A"}}, {named(KeyCode::up)}},
      {{{0, "\x1b["}, {150, "1"}, {150, "~"}}, {named(KeyCode::home)}},
      {{{0, "\xc3"}, {150, "\xa9"}}, {ch(U'é')}},
      // Esc once nothing has followed it in time; Esc Esc in time is Esc
      {{{0, "\x1b"}, {250, "q"}}, {esc, ch('q')}},
      {{{0, "\x1b"}, {100, "\x1b"}}, {esc}},
      {{{0, "\x1b"}, {100, "\x1b"}, {250, "q"}}, {esc, ch('q')}},
      {{{0, "\x1b"}, {250, "\x1b"}}, {esc, esc}},
      // Alt with a key within the delay
      {{{0, "\x1b"}, {150, "r"}}, {alt('r')}},
      {{{0, "\x1bX"}, {250, "\x1b^"}, {250, "\x1b_"}}, {alt('X'), alt('^'), alt('_')}},
      // Alt with a string's introducer, then keys: the keys count
      {{{0, "\x1bP"}, {400, "q"}, {400, "q"}}, {alt('P'), ch('q'), ch('q')}},
      {{{0, "\x1b]"}, {400, "\x03"}, {400, "\x1b"}}, {alt(']'), ctrl('c'), esc}},
      // a byte in time after the introducer begins a string, whose patience
      // counts from its start, not from its last byte
      {{{0, "\x1bP"}, {100, "q"}, {400, "q"}, {400, "q"}, {400, "q"}, {400, "q"}},
       {ch('q'), ch('q')}},
      {{{0, "\x1bP"}, {100, "q"}, {400, "\x03"}}, {ctrl('c')}},
      {{{0, "\x1bP"}, {100, "q"}, {400, "\x1b"}, {100, "q"}}, {alt('q')}},
      // a reply split by a slow link is still dropped whole
      {{{0, "\x1bP1$r0"}, {300, "m\x1b"}, {300, "\\"}, {100, "j"}}, {ch('j')}},
      {{{0, "\x1b]11;rgb:1e1e/"}, {500, "1e1e/1e1e\x07"}, {100, "j"}}, {ch('j')}},
      // the rest of a sequence given up is dropped through its final byte
      {{{0, "\x1b[?6"}, {350, "2;22c"}, {100, "j"}}, {ch('j')}},
      {{{0, "\x1b["}, {350, "?62;22c"}}, {}},
      {{{0, "\x1b[?6"}, {350, "2"}, {100, "\r"}}, {named(KeyCode::enter)}},
      {{{0, "\x1b[M "}, {350, "q#"}, {100, "j"}}, {ch('j')}},
      {{{0, "\x1bO"}, {350, "A"}, {100, "j"}}, {ch('j')}},
      // ... if it comes within the string patience from its start
      {{{0, "\x1b[?6"}, {1100, "2;"}}, {ch('2'), ch(';')}},
      // a paste is dropped whole, however it comes
      {{{0, "\x1b[200~qr1e2\x1b[201~"}, {100, "j"}}, {ch('j')}},
      {{{0, "\x1b[200~q"}, {300, "r1\x1b"}, {300, "[20"}, {300, "1~"}, {100, "j"}}, {ch('j')}},
      {{{0, "\x1b[200~"}, {300, paste_part}, {300, paste_part}, {300, paste_part},
        {300, paste_part}, {300, paste_part + "\x1b[201~"}, {100, "j"}}, {ch('j')}},
      // a paste that never ends holds the keys after it for a while only
      {{{0, "\x1b[200~abc"}, {400, "q"}, {400, "q"}, {400, "q"}}, {ch('q')}},
      {{{0, "\x1b[200~abc"}, {1100, "q"}}, {ch('q')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_in_time(c.pieces), c.keys) << shown(c.pieces);
  }
}

TEST(KeyDecoder, TakesNoBytePastTheKeyItGives) {
  // Each key is known at its last byte: a reader that stops there leaves
  // the rest unread.
  const std::string input = "e\x1b[Bx\xc3\xa9\x1bOA\x1b]0;t\x07q\x1br";
  const std::vector<std::size_t> ends{1, 4, 5, 7, 10, 17, 19};
  KeyDecoder decoder;
  std::vector<std::size_t> seen;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (decoder.push(static_cast<unsigned char>(input[i]), Clock::time_point{})) {
      seen.push_back(i + 1);
    }
  }
  EXPECT_EQ(seen, ends);
  EXPECT_FALSE(decoder.deadline());
}

TEST(KeyDecoder, WaitsForTheRestOfASplitSequence) {
  struct Case {
    std::string held;
    std::optional<milliseconds> deadline;  // after the last byte
    std::optional<KeyEvent> given_up;
    std::optional<milliseconds> then;  // what is left of it, from its start
  };
  const std::optional<milliseconds> none;
  const std::vector<Case> cases{
      {"", none, std::nullopt, none},
      {"\x1b", KeyDecoder::escape_delay, esc, none},
      {"\x1b\x1b", KeyDecoder::escape_delay, esc, none},
      {"\x1bP", KeyDecoder::escape_delay, alt('P'), none},
      {"\x1b[", KeyDecoder::escape_delay, std::nullopt, KeyDecoder::string_delay},
      {"\x1b[1;", KeyDecoder::escape_delay, std::nullopt, KeyDecoder::string_delay},
      {"\x1bO", KeyDecoder::escape_delay, std::nullopt, KeyDecoder::string_delay},
      {"\x1b[M ", KeyDecoder::escape_delay, std::nullopt, KeyDecoder::string_delay},
      {"\xe2\x82", KeyDecoder::escape_delay, std::nullopt, none},
      {"\x1b]11;rgb:", KeyDecoder::string_delay, std::nullopt, none},
      {"\x1bPq\x1b", KeyDecoder::string_delay, std::nullopt, none},
      {"\x1b[200~", KeyDecoder::string_delay, std::nullopt, none},
  };
  const Clock::time_point at = Clock::time_point{} + milliseconds(5000);
  for (const Case& c : cases) {
    KeyDecoder decoder;
    for (const char b : c.held) EXPECT_FALSE(decoder.push(static_cast<unsigned char>(b), at));
    const auto from_at = [&](std::optional<milliseconds> after) {
      return after ? std::optional(at + *after) : std::nullopt;
    };
    EXPECT_EQ(decoder.deadline(), from_at(c.deadline)) << shown(c.held);
    EXPECT_EQ(decoder.give_up(), c.given_up) << shown(c.held);
    EXPECT_EQ(decoder.deadline(), from_at(c.then)) << shown(c.held);
  }
}

}  // namespace
}  // namespace morvanta::tui
