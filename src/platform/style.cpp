#include "platform/style.hpp"

#include <atomic>
#include <cstdlib>

#include "platform/terminal.hpp"

namespace morvanta {
namespace {

// The colour flag: not set, set to off, set to on. It goes from not set to
// set once; the release/acquire pair publishes the value with the mark.
enum : std::uint8_t { unset = 0, off = 1, on = 2 };
std::atomic<std::uint8_t> g_color{unset};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One step of a UTF-8 walk: a character, or a malformed stretch (the longest
// start of a well-formed sequence, at least one byte) that shows as U+FFFD.
struct Utf8Step {
  char32_t ch;
  std::size_t len;
  bool valid;
};

Utf8Step utf8_step(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t trail;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the next byte
  char32_t ch;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    ch = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    ch = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k <= trail; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false};
    const unsigned next = byte(i + k);
    if (next < lo || next > hi) return {0xFFFD, k, false};
    ch = (ch << 6) | (next & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {ch, trail + 1, true};
}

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
  const bool choice = when == ColorWhen::auto_
                          ? color_choice(when, std::getenv("NO_COLOR"), is_terminal(StdStream::out))
                          : color_choice(when, nullptr, false);
  std::uint8_t expected = unset;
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
    if (byte == 0x1B) {
      const std::size_t m = text.find('m', i + 1);
      if (m == std::string_view::npos) break;
      i = m + 1;
      continue;
    }
    ++width;
    i += byte < 0x80 ? 1 : utf8_step(text, i).len;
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
    while (i < text.size() && ((text[i] >= 0x20 && text[i] < 0x7F) || text[i] == '\t' ||
                               (lines && text[i] == '\n'))) {
      ++i;
    }
    out.append(text.substr(run, i - run));
    if (i == text.size()) break;
    const Utf8Step step = utf8_step(text, i);
    if (!step.valid || (is_control(step.ch) && step.ch != U'\t') || is_bidi_control(step.ch)) {
      out += kReplacement;
    } else {
      out.append(text.substr(i, step.len));
    }
    i += step.len;
  }
  return out;
}

}  // namespace

std::string terminal_safe(std::string_view text) { return make_safe(text, false); }

std::string terminal_safe_lines(std::string_view text) { return make_safe(text, true); }

StyledText terminal_safe(const StyledText& text) {
  StyledText out;
  for (const StyledRun& run : text.runs()) out.append(terminal_safe(run.text), run.style);
  return out;
}

}  // namespace morvanta
