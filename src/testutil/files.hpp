// Helpers for the tests of the stores and the settings file: a private
// temporary directory, environment variables set for one test, file modes
// and contents, and ways to run a body as a user who may not read the files
// of the test or under a limit on the size of files.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "testutil/scoped_env.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta::test {

namespace fs = std::filesystem;

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a directory, sorted: shows that no temporary file is left.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The text of the Error that `body` throws, or "" when it throws none.
inline std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

// Runs `body` in a child process once `prepare` has set the child up, and
// gives the text of the Error that `body` throws there, or "" when it throws
// none; `unprepared` when `prepare` says it could not.
inline std::string error_in_child(const std::function<bool()>& prepare,
                                  const std::string& unprepared,
                                  const std::function<void()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string text = unprepared;
    if (prepare()) text = error_of(body);
    ssize_t ignored = ::write(ends[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// Runs `body` as a user for whom a file with mode 000, or a root-owned file
// with mode 0600, is unreadable: the current user when it is not root (root
// reads every file), otherwise "nobody" in a child process. Gives the text of
// the Error that `body` throws, or "" when it throws none. Directories that
// `body` must write to need mode 0777 for nobody.
inline std::string error_as_unprivileged(const std::function<void()>& body) {
  if (::geteuid() != 0) return error_of(body);
  return error_in_child([] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; },
                        "could not drop privileges", body);
}

// Runs `body` in a child process whose writes stop at `limit` bytes into a
// file (RLIMIT_FSIZE: a write past it fails with "File too large", as on a
// full disk or over a quota). Gives the text of the Error that `body`
// throws, or "" when it throws none.
inline std::string error_under_file_size_limit(rlim_t limit, const std::function<void()>& body) {
  return error_in_child(
      [limit] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit bound{};
        if (::getrlimit(RLIMIT_FSIZE, &bound) != 0) return false;
        bound.rlim_cur = limit;
        return ::setrlimit(RLIMIT_FSIZE, &bound) == 0;
      },
      "could not limit the file size", body);
}

// What the helpers below give when they cannot set the child up.
inline constexpr const char* not_root = "not root";
inline constexpr const char* no_user_namespace = "no user namespace";
inline constexpr const char* no_mount = "could not mount";

// Runs `body` in a child process as the user `user` with the group `group`
// and the supplementary groups `groups`, and gives the text of the Error
// that `body` throws there, or "" when it throws none. Only root can become
// another user: `not_root` otherwise.
inline std::string error_as_user(uid_t user, gid_t group, const std::vector<gid_t>& groups,
                                 const std::function<void()>& body) {
  if (::geteuid() != 0) return not_root;
  return error_in_child(
      [&] {
        return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(group) == 0 &&
               ::setuid(user) == 0;
      },
      "could not become the user", body);
}

// Writes `text` to a file of /proc (a map of a user namespace).
inline bool write_proc(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Enters a new user namespace in which this process is root and only its own
// user and group are mapped (to root); false when the system allows none.
inline bool enter_own_user_namespace() {
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  return ::unshare(CLONE_NEWUSER) == 0 && write_proc("/proc/self/setgroups", "deny") &&
         write_proc("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") &&
         write_proc("/proc/self/gid_map", "0 " + std::to_string(group) + " 1");
}

// Runs `body` in a child process that is root in a user namespace of its
// own where no other user or group exists: a file of another owner keeps
// its owner, but no file can be given to one. `no_user_namespace` when the
// system allows none.
inline std::string error_in_own_user_namespace(const std::function<void()>& body) {
  return error_in_child(enter_own_user_namespace, no_user_namespace, body);
}

// Runs `body` in a child process with a mount namespace of its own, in which
// the file `source` is mounted on the file `target`, as containers mount a
// file on its own. Outside the child nothing is mounted. `no_mount` when
// this process may not mount.
inline std::string error_with_file_mounted(const fs::path& source, const fs::path& target,
                                           const std::function<void()>& body) {
  return error_in_child(
      [&] {
        const bool own = ::unshare(CLONE_NEWNS) == 0 ||
                         (enter_own_user_namespace() && ::unshare(CLONE_NEWNS) == 0);
        return own && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
      },
      no_mount, body);
}

// Makes the file unreadable for error_as_unprivileged.
inline void make_unreadable(const fs::path& file) {
  ::chmod(file.c_str(), ::geteuid() == 0 ? 0600 : 0000);
}

}  // namespace morvanta::test
