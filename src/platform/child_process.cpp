#include "platform/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/error.hpp"

extern char** environ;

namespace morvanta {
namespace {

namespace asio = boost::asio;

// Reaps the child if it has ended: true with its status, false while it runs.
bool try_reap(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw Error::from_errno("waiting for a child process");
  return r != 0;
}

// The actions a child takes before it runs the program; destroyed with the
// object.
class SpawnActions {
 public:
  SpawnActions() {
    if (const int code = ::posix_spawn_file_actions_init(&actions_)) throw Error::from_errno(code);
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void open(int fd, const char* path, int flags) {
    check(::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0));
  }
  void dup2(int fd, int new_fd) { check(::posix_spawn_file_actions_adddup2(&actions_, fd, new_fd)); }
  void close_from(int lowest) {
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
  }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  static void check(int code) {
    if (code != 0) throw Error::from_errno(code);
  }
  posix_spawn_file_actions_t actions_;
};

}  // namespace

pid_t start_program(const std::vector<std::string>& words, ChildStreams streams) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  SpawnActions actions;
  if (streams.is_null_device()) {
    for (int fd = 0; fd <= 2; ++fd) actions.open(fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  } else if (streams.fd() >= 0) {
    // A descriptor duplicated onto itself loses close-on-exec in the child.
    for (int fd = 0; fd <= 2; ++fd) actions.dup2(streams.fd(), fd);
  }
  actions.close_from(3);
  pid_t pid = 0;
  if (const int code = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ)) {
    const std::error_code ec(code, std::generic_category());
    throw Error::io(ec, code == ENOENT ? "program not found" : ec.message());
  }
  return pid;
}

asio::awaitable<int> wait_for_child(pid_t pid) {
  auto executor = co_await asio::this_coro::executor;
  int status = 0;
  // A pidfd turns readable when the child ends, so the wait costs no thread.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor fd(executor, pidfd);
    co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    while (!try_reap(pid, status)) {
      // Readable means ended; reaping right after can still race the kernel.
      co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
    co_return status;
  }
  // Kernels without pidfd: look again every few milliseconds.
  asio::steady_timer timer(executor);
  while (!try_reap(pid, status)) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return status;
}

}  // namespace morvanta
