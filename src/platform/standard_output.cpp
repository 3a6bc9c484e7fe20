#include "platform/standard_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/error.hpp"

namespace morvanta {

namespace {

void write_whole(std::FILE* stream, std::string_view text, const char* what) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
      std::fflush(stream) != 0) {
    throw Error::from_errno(what);
  }
}

}  // namespace

void open_closed_standard_descriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void print(std::string_view text) { write_whole(stdout, text, "writing to standard output"); }

void print_to_stderr(std::string_view text) {
  write_whole(stderr, text, "writing to standard error");
}

}  // namespace morvanta
