#include "cli/args/styled_text.hpp"

#include "cli/args/utf8.hpp"

namespace morvanta::cli::args {
namespace {

std::string_view opening(Style style) noexcept {
  switch (style) {
    case Style::plain:
      return "";
    case Style::header:
      return "\x1b[1m\x1b[4m";
    case Style::literal:
      return "\x1b[1m";
    case Style::error:
      return "\x1b[1m\x1b[31m";
    case Style::invalid:
      return "\x1b[33m";
    case Style::valid:
      return "\x1b[32m";
  }
  return "";
}

bool is_space(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

StyledText& StyledText::push(std::string_view text, Style style) {
  if (text.empty()) return *this;
  if (style == Style::plain && !pieces_.empty() && pieces_.back().first == Style::plain) {
    pieces_.back().second.append(text);
  } else {
    pieces_.emplace_back(style, std::string(text));
  }
  return *this;
}

StyledText& StyledText::push(const StyledText& other) {
  for (const auto& [style, text] : other.pieces_) push(text, style);
  return *this;
}

std::string StyledText::render(bool ansi) const {
  std::string out;
  for (const auto& [style, text] : pieces_) {
    const std::string_view open = ansi ? opening(style) : std::string_view{};
    out.append(open);
    out.append(text);
    if (!open.empty()) out.append("\x1b[0m");
  }
  return out;
}

std::size_t StyledText::width() const noexcept {
  std::size_t n = 0;
  for (const auto& piece : pieces_) n += code_point_count(piece.second);
  return n;
}

bool StyledText::empty() const noexcept { return pieces_.empty(); }

void StyledText::trim_end() {
  while (!pieces_.empty()) {
    std::string& text = pieces_.back().second;
    while (!text.empty() && is_space(text.back())) text.pop_back();
    if (!text.empty()) return;
    pieces_.pop_back();
  }
}

void StyledText::trim_start_lines() {
  while (!pieces_.empty()) {
    std::string& text = pieces_.front().second;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        cut = i + 1;
      } else if (text[i] != '\r') {
        break;
      }
    }
    text.erase(0, cut);
    if (!text.empty()) return;
    pieces_.erase(pieces_.begin());
  }
}

}  // namespace morvanta::cli::args
