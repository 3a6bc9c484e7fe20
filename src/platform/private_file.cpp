#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "platform/error.hpp"

namespace morvanta {
namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close (which can carry a delayed write
  // error) is seen. Returns 0 or an errno value.
  int close() noexcept {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> read_file_if_present(const std::filesystem::path& path,
                                               std::size_t max_size) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; it is
  // refused below like every other file that is not a regular one.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Error::from_errno(errno);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw Error::from_errno(errno);
  if (S_ISDIR(st.st_mode)) throw Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    throw Error::io(std::make_error_code(std::errc::invalid_argument), "not a regular file");
  }
  const auto too_large = [max_size] {
    return Error::io(std::make_error_code(std::errc::file_too_large),
                     "larger than " + std::to_string(max_size) + " bytes");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) throw too_large();
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (n == 0) break;
    // The file may have grown since it was measured.
    if (static_cast<std::size_t>(n) > max_size - content.size()) throw too_large();
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

FileLock FileLock::exclusive(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) throw Error::from_errno(errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw Error::from_errno(errno);
  }
  return FileLock(fd.release());
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

void create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  int code = errno;
  if (code == ENOENT) {
    std::filesystem::path parent = dir.parent_path();
    // "a/b/" has the parent "a/b": step past the trailing separator.
    if (parent == dir) parent = parent.parent_path();
    if (parent.empty() || parent == dir) throw Error::from_errno(code);
    create_private_directories(parent);
    if (::mkdir(dir.c_str(), 0700) == 0) return;
    code = errno;
  }
  if (code == EEXIST) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw Error::from_errno(ENOTDIR);
  }
  throw Error::from_errno(code);
}

namespace {

// The name pattern of the temporary file beside `path`, for mkostemp.
std::string temp_pattern(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_filename("." + path.filename().string() + ".XXXXXX");
  return temp.string();
}

}  // namespace

void probe_private_file(const std::filesystem::path& path) {
  std::string temp_name = temp_pattern(path);
  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) throw Error::from_errno(errno);
  ::unlink(temp_name.c_str());
}

void write_private_file(const std::filesystem::path& path, std::string_view text) {
  std::string temp_name = temp_pattern(path);
  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) throw Error::from_errno(errno);
  try {
    // mkostemp makes the file 0600 already; saying so keeps it exact whatever
    // the umask.
    if (::fchmod(fd.get(), 0600) != 0) throw Error::from_errno(errno);
    write_all(fd.get(), text);
    if (::fsync(fd.get()) != 0) throw Error::from_errno(errno);
    if (int code = fd.close(); code != 0) throw Error::from_errno(code);
    if (::rename(temp_name.c_str(), path.c_str()) != 0) throw Error::from_errno(errno);
  } catch (const Error&) {
    ::unlink(temp_name.c_str());
    throw;
  }
}

}  // namespace morvanta
