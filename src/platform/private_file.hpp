// Whole-file reads and all-or-nothing rewrites: owner-only for the files
// that hold secrets (the token stores), with the file's own permissions for
// the others (the settings file).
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
// the temporary file removed. The directory must exist. Throws Error::io.
void write_private_file(const std::filesystem::path& path, std::string_view text);

// Replaces the content of the file at `path` with `text` as write_private_file
// does (a temporary file beside it, flushed, renamed over it; on failure the
// old file is left whole), keeping what the file is: the new content gets
// the file's permissions (and its owner and group where this process may
// give them), and a new file those that the umask leaves of 0666. A symbolic link to a file is written through: the link stays and
// the file it leads to gets the text. Nothing is ever created through a
// link: a link to nothing is refused ("a link to {}, which does not exist",
// with the link's content). A directory is refused with "Is a directory",
// anything else but a regular file with "not a regular file", and a file
// that this process may not write with "Permission denied". The directory
// must exist. Throws Error::io.
void rewrite_file(const std::filesystem::path& path, std::string_view text);

}  // namespace morvanta
