#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>

#include "platform/error.hpp"
#include "platform/file_descriptor.hpp"

namespace morvanta {
namespace {

Error not_a_regular_file() {
  return Error::io(std::make_error_code(std::errc::invalid_argument), "not a regular file");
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
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file();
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
  // A link planted in the lock's place is never followed (it could create or
  // lock a file anywhere), and only a regular file serves as a lock:
  // non-blocking, so that a FIFO is refused without waiting for a writer.
  FileDescriptor fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) {
    const int code = errno;
    struct stat st{};
    if (code == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw Error::io(std::error_code(code, std::generic_category()),
                      "a symbolic link, not a regular file");
    }
    throw Error::from_errno(code);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file();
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

namespace fs = std::filesystem;

// Makes a new file beside `path` for its next content, named
// ".{name}.XXXXXX" with six random characters, created with `mode` less
// the umask (never an existing file, never through a link). Its name goes
// to `temp_name`.
FileDescriptor create_temp_beside(const fs::path& path, mode_t mode, std::string& temp_name) {
  static constexpr std::string_view symbols =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  fs::path temp = path;
  temp.replace_filename("." + path.filename().string() + ".XXXXXX");
  temp_name = temp.string();
  const std::size_t suffix = temp_name.size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      throw Error::from_errno(errno);
    }
    for (std::size_t i = 0; i < sizeof random; ++i) {
      temp_name[suffix + i] = symbols[random[i] % symbols.size()];
    }
    const int fd = ::open(temp_name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EEXIST) throw Error::from_errno(errno);
  }
  throw Error::from_errno(EEXIST);
}

// The owner and group of a file.
struct Owners {
  uid_t user;
  gid_t group;
};

// Puts `text` in place of the file `target`: a new temporary file beside it,
// flushed to disk and renamed over it. `exact_mode` sets the new file's
// permissions whatever the umask; without it they are `create_mode` less the
// umask. With `owners`, the new file gets the old one's owner and group
// where this process may give them (root may; others at most a group of
// their own), and is its own otherwise, as after any rewrite by rename.
void replace_file(const fs::path& target, std::string_view text, mode_t create_mode,
                  std::optional<mode_t> exact_mode, std::optional<Owners> owners = std::nullopt) {
  std::string temp_name;
  FileDescriptor fd = create_temp_beside(target, create_mode, temp_name);
  try {
    if (owners && (owners->user != ::geteuid() || owners->group != ::getegid())) {
      const int not_allowed_is_fine = ::fchown(fd.get(), owners->user, owners->group);
      (void)not_allowed_is_fine;
    }
    if (exact_mode && ::fchmod(fd.get(), *exact_mode) != 0) throw Error::from_errno(errno);
    write_all(fd.get(), text);
    if (::fsync(fd.get()) != 0) throw Error::from_errno(errno);
    if (int code = fd.close(); code != 0) throw Error::from_errno(code);
    if (::rename(temp_name.c_str(), target.c_str()) != 0) throw Error::from_errno(errno);
  } catch (const Error&) {
    ::unlink(temp_name.c_str());
    throw;
  }
}

}  // namespace

void probe_private_file(const fs::path& path) {
  std::string temp_name;
  const FileDescriptor fd = create_temp_beside(path, 0600, temp_name);
  ::unlink(temp_name.c_str());
}

void write_private_file(const fs::path& path, std::string_view text) {
  replace_file(path, text, 0600, 0600);
}

void rewrite_file(const fs::path& path, std::string_view text) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw Error::from_errno(errno);
    replace_file(path, text, 0666, std::nullopt);
    return;
  }
  fs::path target = path;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = fs::canonical(path, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      std::error_code ignored;
      throw Error::io(ec, "a link to " + fs::read_symlink(path, ignored).string() +
                              ", which does not exist");
    }
    if (ec) throw Error::io(ec, ec.message());
    if (::stat(target.c_str(), &st) != 0) throw Error::from_errno(errno);
  }
  if (S_ISDIR(st.st_mode)) throw Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file();
  // A file its user may not write stays as it is, as a write into it would.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw Error::from_errno(errno);
  const mode_t mode = st.st_mode & 07777;
  replace_file(target, text, mode, mode, Owners{st.st_uid, st.st_gid});
}

}  // namespace morvanta
