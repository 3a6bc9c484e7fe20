// For tests only: runs the service emulator (tests/service, on Debian's
// python3) as a child process on a free loopback port, and small helpers
// around it. Header-only so that no library carries it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testutil/scoped_env.hpp"

extern char** environ;

namespace morvanta::test {

// The repository root, found from the test binary's own place,
// build/<kind>/morvanta_*_tests. (This file's own path will not do: the
// shared compiler cache makes it relative to the build folder.)
inline std::filesystem::path repo_root() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
}

// A child process with its standard input and output on pipes; killed and
// reaped when this object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      close(stdin_);
      close(stdout_);
      throw std::runtime_error("could not start " + argv[0]);
    }
  }

  ~ChildProcess() {
    close(stdin_);
    close(stdout_);
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's output, without its line end; throws at
  // the end of the output.
  std::string read_line() {
    std::string line;
    char c;
    while (true) {
      ssize_t n = read(stdout_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the child process ended its output");
      if (c == '\n') return line;
      line += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// The emulator: `url` is its base URL (no trailing "/"); with TLS, `ca_file`
// is the test CA to trust.
class TestService {
 public:
  explicit TestService(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "tests.service", "--port", "0",
                                  "--stop-on-eof"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process_ = std::make_unique<ChildProcess>(argv, repo_root());
    url = process_->read_line();
    for (const auto& arg : extra_args) {
      if (arg == "--tls") {
        std::string line = process_->read_line();
        ca_file = line.substr(line.find(' ') + 1);
      }
    }
  }

  std::string url;
  std::string ca_file;

  // The port in `url`.
  int port() const { return std::stoi(url.substr(url.rfind(':') + 1)); }

 private:
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace morvanta::test
