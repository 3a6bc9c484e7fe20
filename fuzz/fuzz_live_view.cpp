// Feeds arbitrary bytes to what the live view makes of outside text: the
// filter line (typed by the user), and any text drawn into the screen buffer
// (event types, headers, bodies and error texts from the service and the
// targets), wrapped and cut at several widths. Nothing may crash, every
// drawn cell must hold no control character, and a wrapped line is never
// wider than asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "live/live_filter.hpp"
#include "tui/buffer.hpp"
#include "tui/glyphs.hpp"
#include "tui/paragraph.hpp"

namespace {

using namespace morvanta::tui;
using morvanta::live::LiveFilter;

bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  // C1 controls in UTF-8: C2 80 to C2 9F.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const LiveFilter filter = LiveFilter::parse(input);
  for (const std::string& term : filter.terms) {
    if (term.empty()) std::abort();
  }

  for (std::uint16_t width : {1, 2, 7, 40}) {
    for (const Line& line : wrap_lines({Line(std::string(input))}, width)) {
      if (columns(line) > width) std::abort();
    }
    Buffer buffer(Rect{0, 0, width, 4});
    Paragraph{{Line(std::string(input)), Line(std::string(input), morvanta::styles::bold)}, true}
        .render(buffer.area(), buffer);
    for (std::uint16_t y = 0; y < 4; ++y) {
      for (std::uint16_t x = 0; x < width; ++x) {
        if (has_control(buffer.at(x, y).symbol)) std::abort();
      }
    }
  }
  return 0;
}
