#include "platform/background_output.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "platform/file_descriptor.hpp"
#include "platform/loop_thread.hpp"
#include "platform/standard_output.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta {

namespace {

struct Item {
  StdStream stream = StdStream::out;
  std::string text;
  bool flush = false;  // a flush request, no text
};

// Whether a write to `fd` may wait for a reader: anything but a regular
// file (a pipe, a terminal, a socket).
bool may_wait(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
}

// Writes what `fd` takes of `text` at once, without waiting, and gives how
// much that was: a pipe with room takes it all, a full one nothing. A
// descriptor that cannot write without waiting (a terminal) clears
// `supported` and takes nothing; any other failure is left to the writing
// thread, which meets it again and reports it.
std::size_t write_without_waiting(int fd, std::string_view text, bool& supported) {
  iovec part{const_cast<char*>(text.data()), text.size()};
  for (;;) {
    const ssize_t n = ::pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) supported = false;
    return 0;
  }
}

}  // namespace

struct BackgroundOutput::State {
  Notify notify;
  std::size_t limit = 0;
  int out = 1;
  int err = 2;
  bool out_may_wait = true;
  bool err_may_wait = true;
  std::chrono::milliseconds give_up_after{};
  // Readable once closing, so that a wait for room in the output wakes up
  // and goes on with a bound.
  int closing_event = -1;
  // The texts of one write to an output that never waits for a reader (a
  // file) make at most this many bytes, a single longer text aside.
  static constexpr std::size_t batch_limit = 64 * 1024;
  // The texts of the write under way; only the writing thread uses it.
  std::string batch;

  Mutex mutex;
  std::deque<Item> queue GUARDED_BY(mutex);
  std::size_t bytes GUARDED_BY(mutex) = 0;
  std::size_t dropped_lines GUARDED_BY(mutex) = 0;
  bool draining GUARDED_BY(mutex) = false;  // a drain() is posted or running
  // Whether out and err may still be tried with a write that never waits.
  bool out_without_waiting GUARDED_BY(mutex) = true;
  bool err_without_waiting GUARDED_BY(mutex) = true;
  bool closing GUARDED_BY(mutex) = false;
  bool failed GUARDED_BY(mutex) = false;

  // Runs drain(); joined before the rest goes.
  LoopThread thread;

  ~State() {
    thread.stop();
    if (closing_event >= 0) ::close(closing_event);
  }

  // Waits until `fd` has room: at once for a write that fails (the write
  // then says why), for as long as it takes before closing, and for at
  // most `give_up_after` at a time once closing; false when that ran out.
  bool wait_for_room(int fd) {
    for (;;) {
      bool closing_now = false;
      {
        MutexLock lock(mutex);
        closing_now = closing;
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {closing_event, POLLIN, 0}};
      const int n = ::poll(fds, closing_now ? 1 : 2,
                           closing_now ? static_cast<int>(give_up_after.count()) : -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return true;
      }
      if (n == 0) return false;
      if (fds[0].revents != 0) return true;
      // Closing from now on: wait again, with the bound.
    }
  }

  // Where the output may wait for a reader, `text` goes in pieces that a
  // pipe with room takes without waiting (PIPE_BUF bytes at most), each
  // after waiting for room, so that the wait is ours to bound. (A terminal
  // with room takes such a piece too, unless it is all but full.) The first
  // piece waits for none when `has_room`.
  // False when it gave up waiting for room; throws when a write fails.
  bool write_text(int fd, bool may_wait_for_reader, std::string_view text, bool has_room = false) {
    if (!may_wait_for_reader) {
      write_all(fd, text);
      return true;
    }
    while (!text.empty()) {
      if (!has_room && !wait_for_room(fd)) return false;
      has_room = false;
      const std::string_view piece = text.substr(0, PIPE_BUF);
      write_all(fd, piece);
      text.remove_prefix(piece.size());
    }
    return true;
  }

  // Writes texts queued for `stream` at the front of the queue, as many
  // together as one write takes: where the output may wait for a reader,
  // those that fit in one piece (a longer text alone, in pieces), taken
  // only once there is room, so that what waits for a slow reader stays
  // queued, where newer lines can take its place; elsewhere up to
  // `batch_limit` bytes. Takes nothing when a notice of dropped lines is
  // due first. False when it gave up waiting for room; throws when a write
  // fails.
  bool write_queued(StdStream stream, int fd, bool may_wait_for_reader) {
    if (may_wait_for_reader && !wait_for_room(fd)) return false;
    const std::size_t most = may_wait_for_reader ? PIPE_BUF : batch_limit;
    batch.clear();
    {
      MutexLock lock(mutex);
      if (dropped_lines > 0) return true;
      while (!queue.empty() && !queue.front().flush && queue.front().stream == stream) {
        std::string& text = queue.front().text;
        if (!batch.empty() && batch.size() + text.size() > most) break;
        bytes -= text.size();
        if (batch.empty() && text.size() >= most) {
          batch.swap(text);  // a long text goes as it is
        } else {
          batch += text;
        }
        queue.pop_front();
        if (batch.size() >= most) break;
      }
    }
    const bool written = write_text(fd, may_wait_for_reader, batch, true);
    if (batch.capacity() > batch_limit) batch = std::string();
    return written;
  }

  // Runs on the writing thread: writes what is queued, then returns.
  void drain() {
    for (;;) {
      StdStream stream = StdStream::out;
      std::string notice;
      bool flushed = false;
      {
        MutexLock lock(mutex);
        if (dropped_lines > 0) {
          stream = StdStream::err;
          notice = fmt::format("Output could not keep up: {} lines not shown.\n", dropped_lines);
          dropped_lines = 0;
        } else if (queue.empty()) {
          draining = false;
          return;
        } else if (queue.front().flush) {
          queue.pop_front();
          flushed = true;
        } else {
          stream = queue.front().stream;
        }
      }
      if (flushed) {
        notify(std::nullopt);
        continue;
      }
      const bool out_stream = stream != StdStream::err;
      const int fd = out_stream ? out : err;
      const bool may_wait_for_reader = out_stream ? out_may_wait : err_may_wait;
      std::optional<Error> failure;
      try {
        if (notice.empty() ? write_queued(stream, fd, may_wait_for_reader)
                           : write_text(fd, may_wait_for_reader, notice)) {
          continue;
        }
      } catch (Error& e) {
        failure = std::move(e).context(
            std::string(out_stream ? writing_standard_output : writing_standard_error));
      }
      {
        MutexLock lock(mutex);
        failed = true;
        queue.clear();
        bytes = 0;
        dropped_lines = 0;
        draining = false;
      }
      // Given up at the end: the output has stopped taking anything, and
      // nobody waits for a notice any more.
      if (!failure) return;
      notify(std::move(*failure));
      return;
    }
  }

  // Whether to post a drain(): not when one is on its way, nor once the
  // output has failed. The caller posts it once the lock is let go.
  bool start_draining() REQUIRES(mutex) {
    if (draining || failed) return false;
    draining = true;
    return true;
  }
};

BackgroundOutput::BackgroundOutput(Notify notify, std::size_t limit, int out, int err,
                                   std::chrono::milliseconds give_up_after)
    : state_(std::make_unique<State>()) {
  state_->notify = std::move(notify);
  state_->limit = limit;
  state_->out = out;
  state_->err = err;
  state_->out_may_wait = may_wait(out);
  state_->err_may_wait = may_wait(err);
  state_->give_up_after = give_up_after;
  state_->closing_event = ::eventfd(0, EFD_CLOEXEC);
  if (state_->closing_event < 0) throw Error::from_errno("starting the output writer");
}

BackgroundOutput::~BackgroundOutput() {
  bool start = false;
  {
    MutexLock lock(state_->mutex);
    state_->closing = true;
    start = state_->start_draining();
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(state_->closing_event, &one, sizeof one);
  if (start) boost::asio::post(state_->thread.executor(), [state = state_.get()] { state->drain(); });
  state_->thread.end_when_idle();
  state_->thread.join();
}

void BackgroundOutput::write(StdStream stream, std::string text) {
  MutexLock lock(state_->mutex);
  if (state_->failed) return;
  // With nothing before it, the text goes at once where the output takes
  // it without waiting: the writing thread is then not woken for it, which
  // is most of what a line costs at a few lines a second.
  if (state_->queue.empty() && !state_->draining) {
    const bool err_stream = stream == StdStream::err;
    bool& supported = err_stream ? state_->err_without_waiting : state_->out_without_waiting;
    if (supported) {
      const std::size_t n =
          write_without_waiting(err_stream ? state_->err : state_->out, text, supported);
      if (n == text.size()) return;
      text.erase(0, n);
    }
  }
  state_->bytes += text.size();
  state_->queue.push_back(Item{stream, std::move(text), false});
  // The oldest texts go first, the newest always stays.
  for (auto it = state_->queue.begin();
       state_->bytes > state_->limit && it != std::prev(state_->queue.end());) {
    if (it->flush) {
      ++it;
      continue;
    }
    state_->dropped_lines += static_cast<std::size_t>(std::count(it->text.begin(), it->text.end(), '\n'));
    state_->bytes -= it->text.size();
    it = state_->queue.erase(it);
  }
  const bool start = state_->start_draining();
  // The writer is woken once the lock is let go, so that it does not wake
  // only to wait for the lock.
  lock.unlock();
  if (start) boost::asio::post(state_->thread.executor(), [state = state_.get()] { state->drain(); });
}

void BackgroundOutput::flush() {
  MutexLock lock(state_->mutex);
  if (state_->failed) return;
  state_->queue.push_back(Item{StdStream::out, {}, true});
  const bool start = state_->start_draining();
  lock.unlock();
  if (start) boost::asio::post(state_->thread.executor(), [state = state_.get()] { state->drain(); });
}

}  // namespace morvanta
