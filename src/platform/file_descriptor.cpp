/*
 * Closes owned descriptors, writes whole texts, and saves and restores descriptor status flags.
 */
#include "platform/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/error.hpp"

namespace morvanta {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() noexcept {
  // fd_ becomes -1 before the call, so the destructor cannot close the same number again, even
  // after a failure.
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
    // A write may take only part: after 4 of 10 bytes, the loop goes on with the other 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int FoundFileFlags::save(int fd) noexcept {
  if (count_ == capacity) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) saved_[count_++] = {fd, flags};
  return flags;
}

void FoundFileFlags::put_back() const noexcept {
  // Newest first, so a descriptor saved twice ends with its earliest flags.
  for (std::size_t i = count_; i-- > 0;) {
    const auto [fd, flags] = saved_[i];
    if (::fcntl(fd, F_GETFL) != flags) ::fcntl(fd, F_SETFL, flags);
  }
}

}  // namespace morvanta
