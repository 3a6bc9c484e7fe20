// Whole-file reads and rewrites: all or nothing and owner-only for the files
// that hold secrets (the token stores); for the others (the settings file)
// keeping the file what it is, with its links, owner, group, permissions and
// attributes. And the locks that keep their writers one after another.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvanta {

// The file's whole content, or none when there is no such file (also when a
// directory on its path is missing). A file that exists but cannot be read
// (permission denied, an I/O error, a directory) throws Error::io, and so
// does anything but a regular file ("not a regular file": a FIFO is refused
// without waiting for a writer, a link to a device is never read) and a
// file of more than `max_size` bytes ("larger than {} bytes").
std::optional<std::string> read_file_if_present(
    const std::filesystem::path& path,
    std::size_t max_size = std::numeric_limits<std::size_t>::max());

// Creates `dir` with all its missing ancestors; every directory made here is
// readable, writable and searchable by its owner alone (0700). Directories
// that already exist are left as they are. Throws Error::io.
void create_private_directories(const std::filesystem::path& dir);

// An exclusive advisory lock (flock) on a lock file, held until the object
// goes. Processes that take the lock of the same file run one after the
// other; the lock file itself stays, empty, so that every process locks the
// same file.
class FileLock {
 public:
  // Opens `path`, creating it owner-only (0600) when missing, and waits for
  // the exclusive lock. The directory must exist. A symbolic link in its
  // place is never followed ("a symbolic link, not a regular file"), and
  // anything else but a regular file is refused ("not a regular file", a
  // directory "Is a directory"). Throws Error::io.
  static FileLock exclusive(const std::filesystem::path& path);

  enum class Sharing { shared, exclusive };

  // Locks the existing file at `path` itself (links followed), so that it
  // needs no lock file beside it and its hard links share the lock: shared
  // among readers, or exclusive. Waits for the lock, then makes sure that
  // `path` still leads to the file locked (a writer that held it may have
  // renamed a new file over it; that one is locked instead). None when there
  // is no file at `path`. On a file system that gives no locks ("No locks
  // available", "Operation not supported") the object holds none. A
  // directory is refused with "Is a directory", anything else but a regular
  // file with "not a regular file". Throws Error::io.
  static std::optional<FileLock> of_file(const std::filesystem::path& path, Sharing sharing);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_;
};

// Whether write_private_file could replace the file: makes the temporary
// file it would make beside `path`, and removes it again. Throws Error::io
// as write_private_file would ("Permission denied", "Read-only file system").
void probe_private_file(const std::filesystem::path& path);

// Replaces the file with `text`: the text goes to a new temporary file in the
// same directory, readable and writable by the owner alone (0600), which is
// flushed to disk and then renamed over `path`. Readers see the old content
// or the new one, never a part; on failure the old file is left untouched and
// the temporary file removed: memory that runs out (std::bad_alloc, thrown
// as it is) at any step too, and the program's fatal end on another thread
// while the file is written. The directory must exist. Throws Error::io.
void write_private_file(const std::filesystem::path& path, std::string_view text);

// Replaces the content of the file at `path` with `text`, keeping what the
// file is. A file is replaced as write_private_file does (a temporary file
// beside it, flushed, renamed over it; on failure the old file is left whole)
// where the new file can be all the old one was: the file has no other link
// and no extended attribute, and the new file takes its permissions, owner
// and group. It is written in place instead (the file itself gets the text,
// is truncated to it and flushed) when a rename would change it: the file
// has other links; it carries extended attributes (an access list is one,
// and so is a security label where the system gives every file one); its
// owner or group cannot be given to a new file (known beforehand for a
// process that is not root: another owner, or a group that is not one of
// the process's own; for root, when giving them fails); the folder takes no
// new file (making the temporary file fails with "Permission denied",
// "Operation not permitted" or "Read-only file system"); or the rename
// cannot replace the file (a file mounted on its own: "Device or resource
// busy", another mount, or the folder refusing). Written in place, a size
// limit, and where the file system reserves room ahead a full disk or a
// quota, stop the write before the file changes; the room is reserved
// without growing the file, so a write cut short leaves the start of the
// text over the old content and never NUL bytes. A failure later in the
// write leaves the file part written. Writers that must not cut into each
// other hold the file's lock (FileLock::of_file) around the read and the
// write.
//
// A missing file is made new, with the permissions that the umask leaves of
// 0666; a folder that cannot take it gives the error under "creating a file
// in {folder}". A symbolic link to a file is written through: the link stays
// and the file it leads to gets the text. Nothing is ever created through a
// link: a link to nothing is refused ("a link to {}, which does not exist",
// with the link's content). A directory is refused with "Is a directory",
// anything else but a regular file with "not a regular file", and a file
// that this process may not write with "Permission denied". Throws Error::io.
void rewrite_file(const std::filesystem::path& path, std::string_view text);

}  // namespace morvanta
