/*
 * Detects terminals, writes to them without blocking, and restores modes and descriptor flags
 * saved earlier. The writer counts a full terminal as failure, which relies on a nonblocking
 * descriptor such as the reopened one. Saving has to come before putting back: with no modes
 * saved, none are set.
 */
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_descriptor.hpp"

namespace morvanta {

bool is_terminal(int fd) noexcept { return fd >= 0 && ::isatty(fd) == 1; }

bool is_terminal(StdStream stream) noexcept {
  switch (stream) {
    case StdStream::in: return is_terminal(STDIN_FILENO);
    case StdStream::out: return is_terminal(STDOUT_FILENO);
    case StdStream::err: return is_terminal(STDERR_FILENO);
  }
  return false;
}

std::optional<FileDescriptor> open_terminal_again(int fd) noexcept {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  // O_NOCTTY keeps this open from giving the process a controlling terminal.
  constexpr int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int opened = ::open(path, flags);
  if (opened < 0) {
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) == 0) opened = ::open(name, flags);
  }
  if (opened < 0) return std::nullopt;
  FileDescriptor own(opened);
  struct stat again {};
  // The path may lead to another file than `fd` does, so the two are compared; on a mismatch `own`
  // closes the new descriptor.
  if (::fstat(opened, &again) != 0 || !same_file(again, status)) return std::nullopt;
  return own;
}

bool write_without_waiting(int fd, std::string_view bytes) noexcept {
  // A negative `fd` skips the loop, so the result is then true only for empty `bytes`.
  while (fd >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // EAGAIN among them: the terminal takes nothing now
    // A short write is resumed: if 3 of 8 bytes went out, the next pass offers the other 5.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return bytes.empty();
}

bool turn_off_reporting_modes(int fd) noexcept {
  return write_without_waiting(fd, reporting_modes_off);
}

bool FoundModes::save(int fd) noexcept {
  // -1 marks that nothing is saved, so a failed save also discards an earlier one and put_back
  // then does nothing.
  fd_ = ::tcgetattr(fd, &modes_) == 0 ? fd : -1;
  return fd_ >= 0;
}

void FoundModes::put_back(int when) const noexcept {
  termios now{};
  if (fd_ < 0 || ::tcgetattr(fd_, &now) != 0) return;
  // Setting modes from a background process group can raise SIGTTOU, so equal modes lead to no
  // call.
  const bool same = now.c_iflag == modes_.c_iflag && now.c_oflag == modes_.c_oflag &&
                    now.c_cflag == modes_.c_cflag && now.c_lflag == modes_.c_lflag &&
                    std::memcmp(now.c_cc, modes_.c_cc, sizeof now.c_cc) == 0 &&
                    ::cfgetispeed(&now) == ::cfgetispeed(&modes_) &&
                    ::cfgetospeed(&now) == ::cfgetospeed(&modes_);
  if (!same) ::tcsetattr(fd_, when, &modes_);
}

void FoundTerminal::save(int modes_fd, std::span<const int> fds) noexcept {
  modes_.save(modes_fd);
  flags_ = FoundFileFlags{};
  for (const int fd : fds) flags_.save(fd);
}

void FoundTerminal::put_back(int when) const noexcept {
  modes_.put_back(when);
  flags_.put_back();
}

}  // namespace morvanta
