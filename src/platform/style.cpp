/*
 * Decides once whether output is coloured, and prepares texts for a terminal. init_color stores
 * the choice in one atomic flag, which output_text and the shorthands built on it read through
 * color_enabled, so text written before that call comes out bare. Measuring and safe-making ignore
 * the flag and share decode_utf8, which lets a malformed stretch count as one character in the
 * width and become one replacement character in the safe text.
 */
#include "platform/style.hpp"

#include <atomic>
#include <cstdlib>

#include "platform/terminal.hpp"
#include "platform/utf8.hpp"

namespace morvanta {
namespace {

// The colour flag: not set, set to off, set to on. It goes from not set to
// set once; the release/acquire pair publishes the value with the mark.
enum : std::uint8_t { unset = 0, off = 1, on = 2 };
std::atomic<std::uint8_t> g_color{unset};

// The range from 0x80 to 0x9F matters as well: U+009B can start a terminal sequence just as ESC
// and "[" do.
bool is_control(char32_t ch) noexcept { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); }

// The explicit bidirectional embeddings, overrides and isolates: shown raw,
// they make a terminal that lays out right-to-left text reorder what
// follows them.
bool is_bidi_control(char32_t ch) noexcept {
  return (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

}  // namespace

bool color_choice(ColorWhen when, const char* no_color, bool stdout_terminal) noexcept {
  switch (when) {
    case ColorWhen::always: return true;
    case ColorWhen::never: return false;
    case ColorWhen::auto_: break;
  }
  if (no_color != nullptr && *no_color != '\0') return false;
  return stdout_terminal;
}

void init_color(ColorWhen when) noexcept {
  // The environment and the terminal are looked at only for auto_; the other choices ignore both,
  // so fixed values do.
  const bool choice = when == ColorWhen::auto_
                          ? color_choice(when, std::getenv("NO_COLOR"), is_terminal(StdStream::out))
                          : color_choice(when, nullptr, false);
  std::uint8_t expected = unset;
  // The exchange succeeds only from unset, so of two racing callers one wins and the other's
  // choice is dropped.
  g_color.compare_exchange_strong(expected, choice ? on : off, std::memory_order_acq_rel,
                                  std::memory_order_acquire);
}

bool color_enabled() noexcept { return g_color.load(std::memory_order_acquire) == on; }

std::string output_text(const StyledText& text) { return render(text, color_enabled()); }

std::string style_dim(std::string_view text) { return output_text(StyledText(text, styles::dim)); }

std::string style_bold(std::string_view text) {
  return output_text(StyledText(text, styles::bold));
}

std::string style_status(std::string_view text) {
  return output_text(StyledText(text, status_style(text)));
}

Style status_style(std::string_view text) noexcept {
  if (text == "dead" || text == "failed") return styles::red;
  if (text == "held" || text == "pending" || text == "received") return styles::yellow;
  if (text == "verified" || text == "delivered") return styles::green;
  // Only the length in bytes and the first byte count: "404" and "4ab" are both red, while "301"
  // falls through to plain.
  if (text.size() == 3) {
    if (text[0] == '2') return styles::green;
    if (text[0] == '4' || text[0] == '5') return styles::red;
  }
  return styles::plain;
}

std::size_t visible_width(std::string_view text) noexcept {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // In "\x1b[31mab\x1b[0m" the first jump goes from 0 to 5, a and b are counted, and the second
    // jump goes from 7 to the end, giving 2.
    if (byte == 0x1B) {
      const std::size_t m = text.find('m', i + 1);
      if (m == std::string_view::npos) break;
      i = m + 1;
      continue;
    }
    ++width;
    // The decoded length must be at least 1 even for malformed bytes, or this loop would never
    // end.
    i += byte < 0x80 ? 1 : decode_utf8(text, i).len;
  }
  return width;
}

namespace {

// terminal_safe, keeping line feeds when `lines` is set.
std::string make_safe(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII and tab go over in runs.
    const std::size_t run = i;
    // Bytes from 0x80 up fail this test whether char is signed or not, so they reach the decoder
    // below.
    while (i < text.size() && ((text[i] >= 0x20 && text[i] < 0x7F) || text[i] == '\t' ||
                               (lines && text[i] == '\n'))) {
      ++i;
    }
    out.append(text.substr(run, i - run));
    if (i == text.size()) break;
    const Utf8Char step = decode_utf8(text, i);
    // A line feed gets here only when `lines` is off, and is then replaced as a control character.
    if (!step.valid || (is_control(step.ch) && step.ch != U'\t') || is_bidi_control(step.ch)) {
      out += kReplacementCharacter;
    } else {
      out.append(text.substr(i, step.len));
    }
    // Skips the whole stretch, so "\xE2\x82" followed by "a" gives one replacement and then the
    // "a".
    i += step.len;
  }
  return out;
}

}  // namespace

std::string terminal_safe(std::string_view text) { return make_safe(text, false); }

std::string terminal_safe_lines(std::string_view text) { return make_safe(text, true); }

StyledText terminal_safe(const StyledText& text) {
  StyledText out;
  // Each run is decoded alone, so a character must not be split between two runs.
  for (const StyledRun& run : text.runs()) out.append(terminal_safe(run.text), run.style);
  return out;
}

}  // namespace morvanta
