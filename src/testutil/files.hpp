// Helpers for the tests of the stores and the settings file: a private
// temporary directory, environment variables set for one test, file modes
// and contents, and ways to run a body as a user who may not read the files
// of the test or under a limit on the size of files.
#pragma once

#include <gtest/gtest.h>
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

// Makes the file unreadable for error_as_unprivileged.
inline void make_unreadable(const fs::path& file) {
  ::chmod(file.c_str(), ::geteuid() == 0 ? 0600 : 0000);
}

}  // namespace morvanta::test
