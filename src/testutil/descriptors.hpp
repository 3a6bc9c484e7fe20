// For tests of started programs: descriptors held open the way a running
// program holds its connections, pipes and files, and a stand-in program
// that says which descriptors it got.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace morvanta::test {

// The body of a stand-in program (a shell script): writes the numbers of the
// descriptors open in it, in order and joined with spaces, to the file "fds"
// beside the script, and exits with 0. It runs them as one program of its
// own (the shell's descriptor for the script closes on exec), and counts a
// descriptor only when it is still open after the listing, which leaves out
// the one that read the listing.
inline constexpr const char* list_descriptors_script =
    R"sh(exec /usr/bin/python3 -c '
import os, sys
def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
fds = [fd for fd in sorted(int(name) for name in os.listdir("/proc/self/fd")) if is_open(fd)]
with open(sys.argv[1], "w") as out:
    out.write(" ".join(str(fd) for fd in fds))
' "$(dirname "$0")/fds")sh";

// What a started program should report with list_descriptors_script: those
// of 0, 1 and 2 that are open here (a test runner may close standard input).
inline std::string standard_descriptors() {
  std::string list;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) continue;
    if (!list.empty()) list += ' ';
    list += std::to_string(fd);
  }
  return list;
}

// Holds a socket pair, a pipe and a file open without close-on-exec, as a
// kept-alive connection, libcurl's wake-up pair and an open file would be,
// until the object goes.
class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair");
    fds_.assign(pair, pair + 2);
    if (::pipe(pair) != 0) throw std::runtime_error("pipe");
    fds_.insert(fds_.end(), pair, pair + 2);
    const int file = ::open("/dev/null", O_RDONLY);
    if (file < 0) throw std::runtime_error("open");
    fds_.push_back(file);
  }
  ~InheritableDescriptors() {
    for (const int fd : fds_) ::close(fd);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

  const std::vector<int>& fds() const noexcept { return fds_; }

 private:
  std::vector<int> fds_;
};

}  // namespace morvanta::test
