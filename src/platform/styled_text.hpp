// Text as runs, each with a style: how the program's shared texts come
// before they are written. The plain writer turns the styles into ANSI
// sequences or drops them (`render`); the live view turns them into the
// attributes of its screen cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

enum class Color : std::uint8_t { none, red, green, yellow };

// A run's look. `dim` is drawn as dim text by the plain writer and in dark
// grey (the terminal's bright black) by the live view.
struct Style {
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool reversed = false;
  Color color = Color::none;

  friend constexpr bool operator==(const Style&, const Style&) = default;
  constexpr bool is_plain() const noexcept { return *this == Style{}; }
};

namespace styles {
inline constexpr Style plain{};
inline constexpr Style bold{.bold = true};
inline constexpr Style dim{.dim = true};
inline constexpr Style reversed{.reversed = true};
inline constexpr Style red{.color = Color::red};
inline constexpr Style green{.color = Color::green};
inline constexpr Style yellow{.color = Color::yellow};
}  // namespace styles

struct StyledRun {
  std::string text;
  Style style;

  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

class StyledText {
 public:
  StyledText() = default;
  explicit StyledText(std::string_view text, Style style = styles::plain) { append(text, style); }

  // Adds a run. An empty plain text adds nothing and a plain text after a
  // plain run joins it; a styled run stays a run of its own, empty or not.
  StyledText& append(std::string_view text, Style style = styles::plain);
  StyledText& append(const StyledText& other);

  const std::vector<StyledRun>& runs() const noexcept { return runs_; }
  bool empty() const noexcept { return runs_.empty(); }

  // The text without its styles.
  std::string plain() const;
  // The characters that show, as `visible_width` counts them.
  std::size_t width() const noexcept;

  friend bool operator==(const StyledText&, const StyledText&) = default;

 private:
  std::vector<StyledRun> runs_;
};

// With `ansi`, every styled run as one "\x1b[{n}m" per attribute (bold 1,
// dim 2, underline 4, reversed 7, then the colour: red 31, green 32,
// yellow 33), its text and "\x1b[0m"; plain runs as they are. Without
// `ansi`, the bare text.
std::string render(const StyledText& text, bool ansi);

}  // namespace morvanta
