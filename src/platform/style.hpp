// Colour decision and text styling of the program's own line output.
//
// Whether colour is on is decided once per process by `init_color` and then
// fixed. Texts are built as StyledText (platform/styled_text.hpp); the plain
// writer, `output_text`, adds ANSI sequences to them only while colour is
// on. A styled run is written "\x1b[{code}m{text}\x1b[0m".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "platform/styled_text.hpp"

namespace morvanta {

// The value of --color.
enum class ColorWhen : std::uint8_t { auto_, always, never };

// The colour decision for `when`: `no_color` is the value of NO_COLOR (null
// when unset) and `stdout_terminal` whether standard output is a terminal.
// `always` and `never` decide alone; `auto` is off when NO_COLOR holds any
// non-empty value, otherwise on exactly when standard output is a terminal.
bool color_choice(ColorWhen when, const char* no_color, bool stdout_terminal) noexcept;

// Decides colour from `when`, the environment and standard output, and sets
// the process-wide flag. Only the first call sets it; later calls change
// nothing.
void init_color(ColorWhen when) noexcept;

// Whether colour is on. False until `init_color` has been called.
bool color_enabled() noexcept;

// `text` as the plain output writes it: with ANSI sequences while colour
// is on, else the bare text.
std::string output_text(const StyledText& text);

// Shorthands of output_text for one run: `text` dimmed (code 2) or bold
// (code 1), or a status word in its `status_style`.
std::string style_dim(std::string_view text);
std::string style_bold(std::string_view text);
std::string style_status(std::string_view text);

// The style of a status word or HTTP status: red for "dead", "failed" and
// three-byte texts that begin with 4 or 5; yellow for "held", "pending" and
// "received"; green for "verified", "delivered" and three-byte texts that
// begin with 2; plain for anything else. Independent of the flag.
Style status_style(std::string_view text) noexcept;

// The number of characters of `text` that show: every character counts 1,
// and an ESC with everything up to and including the next "m" counts
// nothing (to the end when no "m" follows). A byte sequence that is not
// UTF-8 counts 1 per malformed stretch, as it shows as one U+FFFD.
// Allocates nothing; independent of the flag.
std::size_t visible_width(std::string_view text) noexcept;

// `text` made safe to print on one line: every control character (U+0000
// to U+001F and U+007F to U+009F) but tab becomes U+FFFD, and so does each
// malformed UTF-8 stretch. Independent of the flag.
std::string terminal_safe(std::string_view text);

// As terminal_safe, keeping line feeds: for a text of several lines, such as
// the error report, where a carriage return or an escape could still hide or
// rewrite what the lines say.
std::string terminal_safe_lines(std::string_view text);

// Every run's text made safe by terminal_safe, its style kept.
StyledText terminal_safe(const StyledText& text);

// What safe_format hands to fmt for an argument of type T: a made-safe copy
// of a text, anything else as it is.
template <class T>
using safe_format_arg =
    std::conditional_t<std::is_convertible_v<const T&, std::string_view>, std::string, const T&>;

template <class T>
safe_format_arg<T> safe_argument(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return terminal_safe(std::string_view(value));
  } else {
    return value;
  }
}

// fmt::format for the printouts of texts from outside the program (names,
// IDs, URLs, codes the service sends, words typed on the command line):
// every argument that is text goes through terminal_safe on its way in;
// numbers and the format itself stay as they are. An argument that is
// already styled would lose its escape sequences: style after making safe.
template <class... Args>
std::string safe_format(fmt::format_string<safe_format_arg<Args>...> format,
                        const Args&... args) {
  return fmt::format(format, safe_argument(args)...);
}

}  // namespace morvanta
