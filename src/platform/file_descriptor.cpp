#include "platform/file_descriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/error.hpp"

namespace morvanta {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() noexcept {
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace morvanta
