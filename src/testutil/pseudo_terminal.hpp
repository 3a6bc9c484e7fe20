// For tests: a body run in a child process whose controlling terminal is a
// pseudo-terminal of its own (24 by 80, TERM=xterm, standard input, output
// and error on it), as a program run from a shell has one; how the child
// ended, what it wrote to the terminal, and the terminal's modes before and
// after.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace morvanta::test {

struct OnTerminal {
  // As waitpid gives it; -1 when the child did not end in time (it is
  // killed then) or could not be started.
  int status = -1;
  std::string output;
  termios before{};
  termios after{};

  bool killed_by(int signal) const {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
  }
  bool exited_with(int code) const {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
  }
  // The modes the terminal had before the child ran.
  bool modes_as_before() const {
    return before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
           before.c_cflag == after.c_cflag && before.c_lflag == after.c_lflag &&
           std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
  }
  // Whether the child left the alternate screen after it last went there
  // (xterm's sequences).
  bool off_the_alternate_screen() const {
    const std::size_t on = output.rfind("\x1b[?1049h");
    const std::size_t off = output.rfind("\x1b[?1049l");
    return off != std::string::npos && (on == std::string::npos || off > on);
  }
};

// Runs `body` in the child; the child ends with status 0 when it returns.
// The child dumps no core. Waits for it `within`, reading the terminal.
inline OnTerminal run_on_own_terminal(const std::function<void()>& body,
                                      std::chrono::seconds within = std::chrono::seconds(20)) {
  OnTerminal out;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return out;
  const std::string name = ::ptsname(master);
  const int terminal = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    ::close(master);
    return out;
  }
  const winsize size{24, 80, 0, 0};
  ::ioctl(terminal, TIOCSWINSZ, &size);
  ::tcgetattr(terminal, &out.before);
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(terminal, fd);
    ::setenv("TERM", "xterm", 1);
    [&body]() noexcept { body(); }();
    ::_exit(0);
  }
  if (child < 0) {
    ::close(terminal);
    ::close(master);
    return out;
  }
  // The terminal's side stays open here, so that its modes outlive the
  // child and reading the other side never ends on a hang-up.
  const auto deadline = std::chrono::steady_clock::now() + within;
  const auto read_what_is_there = [&](int wait_ms) {
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, wait_ms) > 0 && (fd.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      out.output.append(buffer, static_cast<std::size_t>(n));
      wait_ms = 0;
    }
  };
  for (;;) {
    read_what_is_there(20);
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      out.status = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
  }
  read_what_is_there(0);
  ::tcgetattr(terminal, &out.after);
  ::close(terminal);
  ::close(master);
  return out;
}

}  // namespace morvanta::test
