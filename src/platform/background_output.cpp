#include "platform/background_output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
#include "platform/terminal.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta {

namespace {

using Clock = std::chrono::steady_clock;

struct Item {
  StdStream stream = StdStream::out;
  std::string text;
  bool flush = false;  // a flush request, no text
};

// How the writing thread writes one of the two streams, so that no write
// to a terminal, a pipe or a socket waits for a reader.
enum class Way {
  // A regular file or a block device, which waits for no reader: whole
  // writes, as many bytes as they take.
  file,
  // A terminal, through an open file description of our own that never
  // waits (O_NONBLOCK; see open_again): a write takes what fits, and none
  // when the terminal is full.
  terminal,
  // A socket: sends that never wait (MSG_DONTWAIT), on the stream's own
  // description.
  socket,
  // Anything else, a pipe above all: writes that never wait (RWF_NOWAIT),
  // which a pipe takes as a socket takes its sends; where the output
  // refuses those (a kernel without them, a terminal that could not be
  // opened again), a wait for room and then a write of at most PIPE_BUF
  // bytes, which a pipe with room takes at once.
  other,
};

struct Output {
  int fd = -1;  // what is written: `own` where there is one, else the stream
  Way way = Way::other;
  std::optional<FileDescriptor> own;
};

// Whether `fd` is the master side of a pseudo-terminal, which opened again
// would be a new pseudo-terminal.
bool is_pseudo_terminal_master(int fd) {
  int number = 0;
  return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

// How `fd` is written (see Way).
Output open_output(int fd) {
  Output output;
  output.fd = fd;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return output;  // the write says what is wrong
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
    output.way = Way::file;
  } else if (S_ISSOCK(status.st_mode)) {
    output.way = Way::socket;
  } else if (S_ISCHR(status.st_mode) && ::isatty(fd) != 0 && !is_pseudo_terminal_master(fd)) {
    const int flags = ::fcntl(fd, F_GETFL);
    // One that cannot be written is left to fail as it is.
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
      if (std::optional<FileDescriptor> own = open_terminal_again(fd)) {
        const int own_fd = own->get();
        return Output{own_fd, Way::terminal, std::move(own)};
      }
    }
  }
  return output;
}

// One write to `output` that never waits (see Way), or, where
// `without_waiting` is false, a plain write for a file or an output that
// refuses those: its result, errno set on failure.
ssize_t write_once(const Output& output, std::string_view text, bool without_waiting) {
  switch (output.way) {
    case Way::terminal:
      return ::write(output.fd, text.data(), text.size());
    case Way::socket:
      return ::send(output.fd, text.data(), text.size(), MSG_DONTWAIT);
    case Way::file:
    case Way::other:
      break;
  }
  iovec part{const_cast<char*>(text.data()), text.size()};
  return ::pwritev2(output.fd, &part, 1, -1, without_waiting ? RWF_NOWAIT : 0);
}

// Whether `error` (an errno value) says that the output refuses writes with
// RWF_NOWAIT.
bool refuses_writes_without_waiting(int error) {
  return error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

// Writes what `output` takes of `text` at once, without waiting, and gives
// how much that was: a pipe or a terminal with room takes it (all that
// fits), a full one nothing. An output that cannot be written without
// waiting clears `supported` and takes nothing; any other failure is left
// to the writing thread, which meets it again and reports it.
std::size_t write_without_waiting(const Output& output, std::string_view text, bool& supported) {
  for (;;) {
    const ssize_t n = write_once(output, text, true);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (refuses_writes_without_waiting(errno)) supported = false;
    return 0;
  }
}

}  // namespace

struct BackgroundOutput::State {
  State(int out_fd, int err_fd) : out(open_output(out_fd)), err(open_output(err_fd)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Notify notify;
  std::size_t limit = 0;
  Output out;
  Output err;
  std::chrono::milliseconds give_up_after{};
  // Readable once closing, so that a wait for room in the output wakes up
  // and goes on with a bound.
  int closing_event = -1;
  // The texts of one write to a file make at most this many bytes, a
  // single longer text aside.
  static constexpr std::size_t batch_limit = 64 * 1024;
  // The texts of the write under way; only the writing thread uses it.
  std::string batch;
  // Only the writing thread uses these: when the output last took
  // something, and when the writing thread first saw that it is closing
  // (once closing, it gives up `give_up_after` past the later of the two);
  // and whether out and err have refused its writes that never wait.
  Clock::time_point last_taken{};
  std::optional<Clock::time_point> closing_seen;
  bool out_refuses_nowait = false;
  bool err_refuses_nowait = false;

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
  // then says why), for as long as it takes before closing, and once
  // closing until the output has taken nothing for `give_up_after` (see
  // last_taken); false when that ran out.
  bool wait_for_room(int fd) {
    for (;;) {
      bool closing_now = false;
      {
        MutexLock lock(mutex);
        closing_now = closing;
      }
      int timeout = -1;
      if (closing_now) {
        const Clock::time_point now = Clock::now();
        if (!closing_seen) closing_seen = now;
        const auto left = std::max(last_taken, *closing_seen) + give_up_after - now;
        if (left <= Clock::duration::zero()) return false;
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {closing_event, POLLIN, 0}};
      const int n = ::poll(fds, closing_now ? 1 : 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        return true;
      }
      if (n > 0 && fds[0].revents != 0) return true;
      // Out of time (checked above), or closing from now on: wait again.
    }
  }

  // Whether out or err (`output`) has refused a write of the writing
  // thread that never waits.
  bool& refuses_nowait(const Output& output) {
    return &output == &err ? err_refuses_nowait : out_refuses_nowait;
  }

  // Writes `text` whole to `output` (see Way), waiting for room where the
  // output is full, in a wait of our own that is ours to bound. Where the
  // output refuses writes that never wait, `text` goes in pieces that a
  // pipe with room takes at once (PIPE_BUF bytes at most), each after
  // waiting for room. The first write waits for none when `has_room`.
  // False when it gave up waiting for room; throws when a write fails.
  bool write_text(const Output& output, std::string_view text, bool has_room = false) {
    if (output.way == Way::file) {
      write_all(output.fd, text);
      return true;
    }
    if (output.way != Way::other || !refuses_nowait(output)) {
      switch (write_bounded(output, text, has_room)) {
        case Written::all:
          return true;
        case Written::gave_up:
          return false;
        case Written::refused:
          break;  // what is left goes below
      }
    }
    while (!text.empty()) {
      if (!has_room && !wait_for_room(output.fd)) return false;
      has_room = false;
      const std::string_view piece = text.substr(0, PIPE_BUF);
      write_all(output.fd, piece);
      last_taken = Clock::now();
      text.remove_prefix(piece.size());
    }
    return true;
  }

  enum class Written { all, gave_up, refused };

  // write_text with writes that never wait: what is written goes from the
  // front of `text`. `refused` when the output refuses them (`text` is then
  // what is left).
  Written write_bounded(const Output& output, std::string_view& text, bool has_room) {
    // Set when the output said it had room: one that then takes nothing (a
    // terminal with room left for less than a line's end) is given a
    // moment before it is asked again.
    bool room_said = has_room;
    while (!text.empty()) {
      const ssize_t n = write_once(output, text, true);
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
        last_taken = Clock::now();
        room_said = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (output.way == Way::other && refuses_writes_without_waiting(errno)) {
          refuses_nowait(output) = true;
          return Written::refused;
        }
        throw Error::from_errno(errno);
      }
      if (room_said) ::poll(nullptr, 0, 20);
      if (!wait_for_room(output.fd)) return Written::gave_up;
      room_said = true;
    }
    return Written::all;
  }

  // Writes texts queued for `stream` at the front of the queue, as many
  // together as one write takes: where the output may wait for a reader,
  // those that fit in one piece (a longer text alone), taken only once
  // there is room, so that what waits for a slow reader stays queued,
  // where newer lines can take its place; to a file up to `batch_limit`
  // bytes. Takes nothing when a notice of dropped lines is due first.
  // False when it gave up waiting for room; throws when a write fails.
  bool write_queued(StdStream stream, const Output& output) {
    const bool may_wait_for_reader = output.way != Way::file;
    if (may_wait_for_reader && !wait_for_room(output.fd)) return false;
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
    const bool written = write_text(output, batch, true);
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
      const Output& output = out_stream ? out : err;
      std::optional<Error> failure;
      try {
        if (notice.empty() ? write_queued(stream, output) : write_text(output, notice)) {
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
    : state_(std::make_unique<State>(out, err)) {
  state_->notify = std::move(notify);
  state_->limit = limit;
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
