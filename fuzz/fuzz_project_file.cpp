// Feeds arbitrary bytes to the settings-file reader and to the `--forward`
// value parser. Each must give a value or the program's error; a file that
// reads must be written and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/project_file.hpp"
#include "client/forward_option.hpp"
#include "platform/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const morvanta::ProjectFile file = morvanta::parse_project_file(text);
    const std::string written = morvanta::project_file_text(file);
    if (written.empty() || written.back() != '\n') std::abort();
    if (!(morvanta::parse_project_file(written) == file)) std::abort();
  } catch (const morvanta::Error&) {
    // A clear error is the right answer to bad input.
  }
  try {
    (void)morvanta::parse_forward_spec(text);
  } catch (const morvanta::Error&) {
  }
  return 0;
}
