// An owned file descriptor, and writing a whole text to a descriptor.
#pragma once

#include <string_view>
#include <utility>

namespace morvanta {

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close (which can carry a delayed write
  // error) is seen. Returns 0 or an errno value.
  int close() noexcept;

 private:
  int fd_;
};

// Writes all of `text` to `fd`, as many writes as it takes (an interrupted
// one is tried again). Throws Error::from_errno of the write that failed;
// what went out before it stays written.
void write_all(int fd, std::string_view text);

}  // namespace morvanta
