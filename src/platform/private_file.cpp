#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/fatal_error.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/private_file_hooks.hpp"

namespace morvanta {
namespace {

Error not_a_regular_file() {
  return Error::io(std::make_error_code(std::errc::invalid_argument), "not a regular file");
}

// An error unless `st` is the status of a regular file.
void check_regular_file(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) throw Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file();
}

// The status of the file open at `fd`, an error unless it is a regular one.
struct stat regular_file_status(const FileDescriptor& fd) {
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw Error::from_errno(errno);
  check_regular_file(st);
  return st;
}

// The status of a file just opened (errno still set by the open when it
// failed): nothing when there is no such file, an error unless it is a
// regular one.
std::optional<struct stat> regular_file_opened(const FileDescriptor& fd) {
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Error::from_errno(errno);
  }
  return regular_file_status(fd);
}

}  // namespace

std::optional<std::string> read_file_if_present(const std::filesystem::path& path,
                                               std::size_t max_size) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; it is
  // refused below like every other file that is not a regular one.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const std::optional<struct stat> opened = regular_file_opened(fd);
  if (!opened) return std::nullopt;
  const struct stat& st = *opened;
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
  regular_file_status(fd);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw Error::from_errno(errno);
  }
  return FileLock(fd.release());
}

namespace {

// Failures of flock that say the file system gives no locks, rather than
// that the lock is refused: a file system without them, or one that locks
// through its server and wants a descriptor open for writing.
bool no_locks_here(int code) { return code == ENOLCK || code == EOPNOTSUPP || code == EBADF; }

}  // namespace

std::optional<FileLock> FileLock::of_file(const std::filesystem::path& path, Sharing sharing) {
  const int operation = sharing == Sharing::shared ? LOCK_SH : LOCK_EX;
  for (;;) {
    constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // An exclusive lock through a file system's server wants a descriptor
    // that may write; a file that may not be written is locked all the same.
    int fd_number = -1;
    if (sharing == Sharing::exclusive) fd_number = ::open(path.c_str(), O_RDWR | flags);
    if (fd_number < 0 && (sharing == Sharing::shared || errno == EACCES || errno == EPERM ||
                          errno == EROFS || errno == ETXTBSY)) {
      fd_number = ::open(path.c_str(), O_RDONLY | flags);
    }
    FileDescriptor fd(fd_number);
    const std::optional<struct stat> opened = regular_file_opened(fd);
    if (!opened) return std::nullopt;
    const struct stat& locked = *opened;
    int code = 0;
    if (::flock(fd.get(), operation | LOCK_NB) != 0) {
      code = errno;
      if (code == EWOULDBLOCK) {
        if (private_file_hooks::lock_wait_begins) private_file_hooks::lock_wait_begins();
        code = 0;
        while (::flock(fd.get(), operation) != 0) {
          if (errno != EINTR) {
            code = errno;
            break;
          }
        }
      }
    }
    if (code != 0) {
      if (no_locks_here(code)) return FileLock(-1);
      throw Error::from_errno(code);
    }
    // A writer that held the lock may have renamed a new file over this one.
    struct stat now{};
    if (::stat(path.c_str(), &now) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      throw Error::from_errno(errno);
    }
    if (same_file(now, locked)) return FileLock(fd.release());
  }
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

// A new file beside another for its next content, named ".{name}.XXXXXX"
// with six random characters, and removed again on every way out but a
// rename that put it in place, the fatal end included. Its name is made
// whole before the file is, so that nothing that allocates (and may throw
// for want of memory) stands between the file's creation and the guard that
// removes it.
class TempFile {
 public:
  // Prepares the name beside `path`; makes no file yet. Taken from the path
  // as text: libstdc++'s own path operations (replace_filename) do not all
  // survive an allocation that fails within them.
  explicit TempFile(const fs::path& path) {
    const std::string& whole = path.native();
    const std::size_t slash = whole.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    name_.reserve(whole.size() + 8);
    name_.append(whole, 0, base).append(".").append(whole, base).append(".XXXXXX");
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (made_) ::unlink(name_.c_str());
    withdraw_from_fatal_end(listed_);
  }

  // Makes the file, with `mode` less the umask (never an existing file,
  // never through a link). When it cannot be made, gives no descriptor and
  // the errno value in `error`.
  FileDescriptor try_create(mode_t mode, int& error) {
    static constexpr std::string_view symbols =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t suffix = name_.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
      unsigned char random[6];
      if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        throw Error::from_errno(errno);
      }
      for (std::size_t i = 0; i < sizeof random; ++i) {
        name_[suffix + i] = symbols[random[i] % symbols.size()];
      }
      const int fd = ::open(name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
      if (fd >= 0) {
        made_ = true;
        listed_ = remove_on_fatal_end(name_.c_str());
        if (private_file_hooks::temp_file_made) private_file_hooks::temp_file_made();
        return FileDescriptor(fd);
      }
      if (errno != EEXIST) {
        error = errno;
        return FileDescriptor(-1);
      }
    }
    error = EEXIST;
    return FileDescriptor(-1);
  }

  const std::string& name() const noexcept { return name_; }
  // The file was renamed into place: nothing to remove.
  void renamed() noexcept {
    made_ = false;
    withdraw_from_fatal_end(std::exchange(listed_, -1));
  }

 private:
  std::string name_;
  bool made_ = false;
  int listed_ = -1;  // its place among the files the fatal end removes
};

// Writes the temporary file whole, flushes it to disk, closes it and renames
// it over `target`. Gives 0, or the errno value of a failed rename (the
// temporary file is still there then); throws the other failures.
int fill_and_rename(FileDescriptor fd, TempFile& temp, const fs::path& target,
                    std::string_view text) {
  write_all(fd.get(), text);
  if (::fsync(fd.get()) != 0) throw Error::from_errno(errno);
  if (int code = fd.close(); code != 0) throw Error::from_errno(code);
  if (::rename(temp.name().c_str(), target.c_str()) != 0) return errno;
  temp.renamed();
  return 0;
}

// The folder that holds `file`, as messages name it.
std::string folder_of(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// A failure to make a file beside `target`, naming the folder that refused.
Error creating_a_file_in_folder(int error, const fs::path& target) {
  return Error::from_errno(error).context("creating a file in " + folder_of(target));
}

// How replace_file makes the new file.
struct NewFile {
  mode_t mode;                // its permissions
  bool exact;                 // exactly `mode`; else `mode` less the umask
  bool names_folder;          // a failure to make it is "creating a file in {folder}"
  // The status of the regular file it replaces, whose owner and group it
  // takes; none for a file of this process's own.
  const struct stat* keeping = nullptr;
};

// Failures to make a file in a folder that say the folder takes no new file:
// its permissions, a rule of the system or a read-only mount (a folder
// mounted read-only with the file itself mounted writable on it).
bool folder_takes_no_new_file(int code) {
  return code == EACCES || code == EPERM || code == EROFS;
}

// Failures of a rename over a file that can still be written through: the
// file is a mount point of its own (a file mounted on its own, as
// containers do), is on another mount than its folder, or the folder
// refuses to let it be replaced.
bool rename_cannot_replace(int code) {
  return code == EBUSY || code == EXDEV || code == EACCES || code == EPERM;
}

bool in_own_groups(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int listed = ::getgroups(count, groups.data());
  return listed > 0 && std::find(groups.begin(), groups.begin() + listed, group) !=
                           groups.begin() + listed;
}

// Whether a new file made by this process can be given the owner and group
// of `old`: root may give any (the attempt still decides), any other user
// only itself and one of its own groups.
bool owners_may_be_kept(const struct stat& old) {
  if (::geteuid() == 0) return true;
  return old.st_uid == ::geteuid() && in_own_groups(old.st_gid);
}

// Puts `text` in place of the file `target`: a new temporary file beside it,
// made as `how` says, flushed to disk and renamed over it: true. Keeping an
// existing file's owner and group, false instead, having made or changed
// nothing that stays, when that cannot be done without changing what the
// file is: the folder takes no new file, the new file cannot be given the
// old one's owner or group, or the rename cannot replace the file.
bool replace_file(const fs::path& target, std::string_view text, const NewFile& how) {
  const struct stat* const old = how.keeping;
  TempFile temp(target);
  int error = 0;
  FileDescriptor fd = temp.try_create(how.mode, error);
  if (fd.get() < 0) {
    if (old && folder_takes_no_new_file(error)) return false;
    if (how.names_folder) throw creating_a_file_in_folder(error, target);
    throw Error::from_errno(error);
  }
  if (old) {
    struct stat made{};
    if (::fstat(fd.get(), &made) != 0) throw Error::from_errno(errno);
    if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
        ::fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
      return false;
    }
  }
  // After the owner: a change of owner clears the set-user-ID and
  // set-group-ID bits.
  if (how.exact && ::fchmod(fd.get(), how.mode) != 0) throw Error::from_errno(errno);
  const int code = fill_and_rename(std::move(fd), temp, target, text);
  if (code == 0) return true;
  if (old && rename_cannot_replace(code)) return false;
  throw Error::from_errno(code);
}

// Writes `text` through the regular file `target` itself: the same file
// with its links, owner, group, permissions, attributes and mount gets the
// new content, cut to its length and flushed to disk. A size limit, and
// where the file system reserves room ahead a full disk or a quota, stop
// the write before the old content changes. The room is reserved without
// growing the file, and the text goes in before the file is cut to it, so a
// write cut short leaves the text's start over the old content, never NUL
// bytes.
void write_in_place(const fs::path& target, std::string_view text) {
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) throw Error::from_errno(errno);
  const struct stat st = regular_file_status(fd);
  const auto length = static_cast<off_t>(text.size());
  // The size limit stops a write at its offset, whatever the file's size:
  // a text shorter than a file that is already past the limit is cut too.
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(length) > limit.rlim_cur) {
    throw Error::from_errno(EFBIG);
  }
  if (length > st.st_size) {
    if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
      const int code = errno;
      // Where the file system reserves nothing ahead, the write itself tells.
      if (code != EOPNOTSUPP && code != ENOSYS && code != EINVAL) {
        // Cutting at the old size gives back, where the file system does,
        // what was reserved past the end.
        const int released = ::ftruncate(fd.get(), st.st_size);
        (void)released;
        throw Error::from_errno(code);
      }
    }
  }
  if (private_file_hooks::in_place_step) {
    private_file_hooks::in_place_step(private_file_hooks::InPlaceStep::room_reserved);
  }
  write_all(fd.get(), text);
  if (private_file_hooks::in_place_step) {
    private_file_hooks::in_place_step(private_file_hooks::InPlaceStep::written);
  }
  if (::ftruncate(fd.get(), length) != 0) throw Error::from_errno(errno);
  if (::fsync(fd.get()) != 0) throw Error::from_errno(errno);
  if (int code = fd.close(); code != 0) throw Error::from_errno(code);
}

// Whether the file carries extended attributes (an access list is one),
// which a new file would not have. A file system without them has none; a
// file that cannot be asked is taken to have some.
bool has_extended_attributes(const fs::path& file) {
  const ssize_t size = ::listxattr(file.c_str(), nullptr, 0);
  if (size >= 0) return size > 0;
  return errno != ENOTSUP;
}

}  // namespace

void probe_private_file(const fs::path& path) {
  TempFile temp(path);
  int error = 0;
  const FileDescriptor fd = temp.try_create(0600, error);
  if (fd.get() < 0) throw Error::from_errno(error);
}

void write_private_file(const fs::path& path, std::string_view text) {
  replace_file(path, text, NewFile{.mode = 0600, .exact = true, .names_folder = false});
}

void rewrite_file(const fs::path& path, std::string_view text) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw Error::from_errno(errno);
    replace_file(path, text, NewFile{.mode = 0666, .exact = false, .names_folder = true});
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
  check_regular_file(st);
  // A file its user may not write stays as it is, as a write into it would.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw Error::from_errno(errno);
  // A new file renamed over the old one would split it from its other
  // links, lose its access list and other attributes, or take this
  // process's owner or group.
  const bool replaceable =
      st.st_nlink == 1 && !has_extended_attributes(target) && owners_may_be_kept(st);
  if (replaceable && replace_file(target, text,
                                  NewFile{.mode = static_cast<mode_t>(st.st_mode & 07777),
                                          .exact = true,
                                          .names_folder = true,
                                          .keeping = &st})) {
    return;
  }
  write_in_place(target, text);
}

}  // namespace morvanta
