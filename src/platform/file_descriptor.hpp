// An owned file descriptor, writing a whole text to a descriptor, whether
// two statuses are of one file, and the file status flags of a few
// descriptors kept to be put back.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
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

// The file status flags (O_NONBLOCK among them) of up to three descriptors
// as found, to be put back later. Several of them may share one open file
// description (a shell's terminal as 0, 1 and 2): they go back in the
// reverse order of their saving, so that the first one saved, read before
// anything was changed, is the last one written. Putting back is
// async-signal-safe (fcntl alone), for a crash path.
class FoundFileFlags {
 public:
  static constexpr std::size_t capacity = 3;

  // Saves the flags of `fd` as they are now; returns them, or -1 for a
  // descriptor that is not open (or one past the capacity), which is left
  // out.
  int save(int fd) noexcept;

  // Puts back each one saved whose flags differ now.
  void put_back() const noexcept;

 private:
  std::array<std::pair<int, int>, capacity> saved_{};
  std::size_t count_ = 0;
};

// Whether two statuses are of one file (terminal, pipe, socket): the same
// device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace morvanta
