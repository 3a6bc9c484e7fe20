// Text made of stretches that each carry a style, rendered with or without
// ANSI sequences: the parser's help and usage errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta::cli::args {

enum class Style : std::uint8_t {
  plain,
  header,   // headings: bold and underlined
  literal,  // names the user can type: bold
  error,    // the word "error:": bold red
  invalid,  // what the user got wrong: yellow
  valid,    // what would be right: green
};

class StyledText {
 public:
  StyledText() = default;
  explicit StyledText(std::string text) { push(std::move(text)); }

  StyledText& push(std::string_view text, Style style = Style::plain);
  StyledText& push(const StyledText& other);

  // Each styled stretch as "\x1b[..m" sequences, the text and "\x1b[0m";
  // without `ansi`, the bare text.
  std::string render(bool ansi) const;
  std::string plain() const { return render(false); }

  // The number of characters the text shows.
  std::size_t width() const noexcept;
  bool empty() const noexcept;

  // Removes white space at the end.
  void trim_end();
  // Removes empty lines at the start.
  void trim_start_lines();

 private:
  std::vector<std::pair<Style, std::string>> pieces_;
};

}  // namespace morvanta::cli::args
