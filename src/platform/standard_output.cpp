#include "platform/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/error.hpp"

namespace morvanta {

void print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    const std::error_code ec(errno, std::generic_category());
    throw Error::io(ec, ec.message()).context("writing to standard output");
  }
}

}  // namespace morvanta
