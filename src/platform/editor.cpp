#include "platform/editor.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <exception>
#include <utility>

#include "platform/child_process.hpp"
#include "platform/error.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/private_file.hpp"
#include "platform/signal_end.hpp"
#include "platform/signals_at_entry.hpp"
#include "platform/terminal.hpp"
#include "platform/thread_safety.hpp"
#include "platform/utf8.hpp"
#include "platform/white_space.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The temporary file of one round trip: created new and owner-only, closed
// and removed when the round trip ends, however it ends.
class EditFile {
 public:
  EditFile() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) throw Error("could not make a file to edit").caused_by(Error::io(ec, ec.message()));
    std::string pattern = (dir / "morvanta-XXXXXX.json").string();
    fd_ = ::mkstemps(pattern.data(), 5);
    if (fd_ < 0) throw Error("could not make a file to edit").caused_by(Error::from_errno(errno));
    path_ = std::move(pattern);
  }
  ~EditFile() {
    ::close(fd_);
    ::unlink(path_.c_str());  // nothing more to do when it is gone already
  }
  EditFile(const EditFile&) = delete;
  EditFile& operator=(const EditFile&) = delete;

  const std::string& path() const noexcept { return path_; }

  void write_all(std::string_view text) const {
    try {
      morvanta::write_all(fd_, text);
    } catch (const Error& e) {
      const ErrorLink& failure = e.underlying();
      throw Error::io(failure.code, fmt::format("{}: {}", failure.text, path_));
    }
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// How long an editor left behind by a cancelled wait gets to end on SIGTERM
// before it is killed.
constexpr std::chrono::milliseconds kEditorGrace{2000};

// SIGINT and SIGQUIT ignored in this process while at least one object lives,
// and the actions found before the first put back when the last one goes (a
// handler that asio's signal_set installed among them). The terminal sends
// Ctrl-C and Ctrl-\ to the whole foreground job: while an editor runs they are
// the editor's to answer, and must not end this program under it.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    const MutexLock lock(mutex_);
    if (holders_++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &ignore, &saved_[i]);
    }
  }
  ~InterruptsIgnored() {
    const MutexLock lock(mutex_);
    if (--holders_ > 0) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  static constexpr std::array<int, 2> kSignals{SIGINT, SIGQUIT};
  static inline Mutex mutex_;
  static inline int holders_ GUARDED_BY(mutex_) = 0;
  static inline std::array<struct sigaction, 2> saved_ GUARDED_BY(mutex_){};
};

// The descriptors an editor gets, in blocking mode for the editor's time: an
// editor that inherits O_NONBLOCK fails its first read. When the object
// goes, the modes that report input (mouse, focus, pastes) are turned off on
// the terminal the editor wrote to, when that is a terminal (an editor ended
// by a signal may leave the mouse reporting to the shell); and the
// descriptors' file status flags are put back as found, and so are the modes
// of the terminal among them when they differ (it may also leave it raw): at
// once, without waiting for output to drain.
class LentDescriptors {
 public:
  explicit LentDescriptors(int terminal_fd)
      : output_fd_(terminal_fd < 0 ? STDOUT_FILENO : terminal_fd) {
    const std::array<int, 3> standard{0, 1, 2};
    const std::array<int, 1> one{terminal_fd};
    const auto lent = terminal_fd < 0 ? std::span<const int>(standard) : std::span<const int>(one);
    const auto terminal = std::ranges::find_if(lent, [](int fd) { return is_terminal(fd); });
    found_.save(terminal == lent.end() ? -1 : *terminal, lent);
    for (const int fd : lent) {
      const int flags = ::fcntl(fd, F_GETFL);  // -1: not open, nothing to lend
      if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
  }
  ~LentDescriptors() {
    if (is_terminal(output_fd_)) {
      if (const std::optional<FileDescriptor> own = open_terminal_again(output_fd_)) {
        turn_off_reporting_modes(own->get());
      }
    }
    found_.put_back();
  }
  LentDescriptors(const LentDescriptors&) = delete;
  LentDescriptors& operator=(const LentDescriptors&) = delete;

 private:
  int output_fd_;
  FoundTerminal found_;
};

// "exit code: N", or "signal: N" for an editor that a signal ended.
std::string status_text(int status) {
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("exit code: {}", WEXITSTATUS(status));
}

// Starts the editor on the file, with this program's standard streams or the
// terminal descriptor as its own; its pid.
pid_t start_editor(std::vector<std::string> words, const std::string& file,
                   const std::string& command, int terminal_fd) {
  words.push_back(file);
  try {
    return start_program(words, terminal_fd < 0 ? ChildStreams::shared()
                                                : ChildStreams::descriptor(terminal_fd));
  } catch (const Error& e) {
    throw Error(fmt::format("could not run the editor `{}`", command)).caused_by(e);
  }
}

// Runs the editor and waits for it, with the terminal lent to it: blocking
// descriptors, SIGINT and SIGQUIT ignored here. All is put back once it has
// ended, on every way out, the terminal's modes too. A cancelled wait ends
// the editor first (SIGTERM, kEditorGrace, SIGKILL). Its wait status.
boost::asio::awaitable<int> run_editor(std::vector<std::string> words, const std::string& file,
                                       const std::string& command, int terminal_fd) {
  const LentDescriptors lent(terminal_fd);
  const InterruptsIgnored ignored;
  const pid_t pid = start_editor(std::move(words), file, command, terminal_fd);
  try {
    co_return co_await wait_for_child_or_end_it(pid, kEditorGrace);
  } catch (const Error& e) {
    throw Error(fmt::format("could not run the editor `{}`", command)).caused_by(e);
  }
}

}  // namespace

std::string editor_command() {
  if (auto visual = variable("VISUAL")) return *std::move(visual);
  if (auto editor = variable("EDITOR")) return *std::move(editor);
  return "vi";
}

std::vector<std::string> editor_words(std::string_view command) {
  const std::vector<std::string_view> words = split_white_space(command);
  return {words.begin(), words.end()};
}

boost::asio::awaitable<std::string> edit_in_editor(std::string text, int terminal_fd) {
  const std::string command = editor_command();
  const EditFile file;
  file.write_all(text);
  std::vector<std::string> words = editor_words(command);
  if (words.empty()) throw Error("$EDITOR is empty");

  const int status = co_await run_editor(std::move(words), file.path(), command, terminal_fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Error(fmt::format("the editor `{}` exited with {}; nothing was sent", command,
                            status_text(status)));
  }
  // Read by path: many editors save by writing a new file over the old one.
  std::optional<std::string> edited;
  try {
    edited = read_file_if_present(file.path());
  } catch (const Error& e) {
    throw Error("could not read the edited file").caused_by(e);
  }
  if (!edited) throw Error("could not read the edited file").caused_by(Error::from_errno(ENOENT));
  if (!is_valid_utf8(*edited)) {
    const std::error_code ec(EILSEQ, std::generic_category());
    throw Error("could not read the edited file")
        .caused_by(Error::io(ec, "stream did not contain valid UTF-8"));
  }
  co_return *std::move(edited);
}

asio::awaitable<std::string> edit_in_editor_or_end_by_signal(std::string text) {
  const auto executor = co_await asio::this_coro::executor;
  asio::signal_set ending(executor);
  for (const int signal : {SIGTERM, SIGHUP}) {
    if (!ignored_at_entry(signal)) ending.add(signal);
  }
  // Whichever ends first, well or not, cancels the other and waits for it:
  // a signal first ends the editor and removes the file before the race is
  // over.
  auto [order, edit_failure, edited, signal_failure, signal] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, edit_in_editor(std::move(text)), asio::deferred),
          ending.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  if (order[0] == 1 && !signal_failure) throw EndedBySignal{signal};
  if (edit_failure) std::rethrow_exception(edit_failure);
  co_return std::move(edited);
}

}  // namespace morvanta
