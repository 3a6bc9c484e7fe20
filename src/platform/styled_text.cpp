/*
 * Collects text as styled runs and writes it bare or with ANSI sequences. append joins
 * neighbouring plain pieces, so plain text compares equal however it was cut up, and render closes
 * each styled run before the next begins.
 */
#include "platform/styled_text.hpp"

#include "platform/style.hpp"

namespace morvanta {
namespace {

void open(const Style& style, std::string& out) {
  const auto code = [&](std::string_view n) {
    out += "\x1b[";
    out += n;
    out += 'm';
  };
  // Each attribute gets a sequence of its own: bold red opens as "\x1b[1m\x1b[31m".
  if (style.bold) code("1");
  if (style.dim) code("2");
  if (style.underline) code("4");
  if (style.reversed) code("7");
  switch (style.color) {
    case Color::none: break;
    case Color::red: code("31"); break;
    case Color::green: code("32"); break;
    case Color::yellow: code("33"); break;
  }
}

}  // namespace

StyledText& StyledText::append(std::string_view text, Style style) {
  if (style.is_plain()) {
    if (text.empty()) return *this;
    if (!runs_.empty() && runs_.back().style.is_plain()) {
      runs_.back().text.append(text);
      return *this;
    }
  }
  runs_.push_back(StyledRun{std::string(text), style});
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  // Going through the other append lets a leading plain run join a plain last run here.
  for (const StyledRun& run : other.runs_) append(run.text, run.style);
  return *this;
}

std::string StyledText::plain() const {
  std::string out;
  for (const StyledRun& run : runs_) out += run.text;
  return out;
}

std::size_t StyledText::width() const noexcept {
  std::size_t n = 0;
  // Runs are measured apart, so an ESC with no "m" after it hides only the rest of its own run.
  for (const StyledRun& run : runs_) n += visible_width(run.text);
  return n;
}

std::string render(const StyledText& text, bool ansi) {
  if (!ansi) return text.plain();
  std::string out;
  for (const StyledRun& run : text.runs()) {
    if (run.style.is_plain()) {
      out += run.text;
      continue;
    }
    open(run.style, out);
    out += run.text;
    // One reset ends all the attributes opened above, however many there were.
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace morvanta
