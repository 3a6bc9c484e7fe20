#include "platform/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/error.hpp"

namespace morvanta {

namespace {

void write_whole(std::FILE* stream, std::string_view text, const char* what) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
      std::fflush(stream) != 0) {
    const std::error_code ec(errno, std::generic_category());
    throw Error::io(ec, ec.message()).context(what);
  }
}

}  // namespace

void print(std::string_view text) { write_whole(stdout, text, "writing to standard output"); }

void print_to_stderr(std::string_view text) {
  write_whole(stderr, text, "writing to standard error");
}

}  // namespace morvanta
