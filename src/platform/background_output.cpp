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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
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

// How a writing thread writes one of the two streams, so that no write to
// a terminal, a pipe or a socket waits for a reader.
enum class Way {
  // A regular file or a block device, which waits for no reader: whole
  // writes, as many bytes as they take.
  file,
  // A terminal, through an open file description of our own that never
  // waits (O_NONBLOCK; see open_terminal_again): a write takes what fits,
  // and none when the terminal is full.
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

// Whether `fd` is the master side of a pseudo-terminal, which opened again
// would be a new pseudo-terminal.
bool is_pseudo_terminal_master(int fd) {
  int number = 0;
  return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

// One standard stream's descriptor, and how it is written (see Way).
struct Output {
  explicit Output(int stream_fd);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  int fd = -1;  // what is written: `own` where there is one, else the stream
  Way way = Way::other;
  std::optional<FileDescriptor> own;
  // Set once the output has refused a write that never waits (a pipe on an
  // older kernel): from then on no text goes to it directly, and its thread
  // waits for room before each piece it writes (see Lane::write_text).
  std::atomic<bool> refuses_nowait{false};
};

Output::Output(int stream_fd) : fd(stream_fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;  // the write says what is wrong
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
    way = Way::file;
  } else if (S_ISSOCK(status.st_mode)) {
    way = Way::socket;
  } else if (S_ISCHR(status.st_mode) && ::isatty(fd) != 0 && !is_pseudo_terminal_master(fd)) {
    const int flags = ::fcntl(fd, F_GETFL);
    // One that cannot be written is left to fail as it is.
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
      if (std::optional<FileDescriptor> opened = open_terminal_again(fd)) {
        fd = own.emplace(std::move(*opened)).get();
        way = Way::terminal;
      }
    }
  }
}

// Whether `a` and `b` are open on the same file, terminal, pipe or socket.
bool same_output(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && same_file(first, second);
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
// fits), a full one nothing. An output that refuses writes that never wait
// is marked so and takes nothing; any other failure is left to the writing
// thread, which meets it again and reports it.
std::size_t offer_without_waiting(Output& output, std::string_view text) {
  for (;;) {
    const ssize_t n = write_once(output, text, true);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (refuses_writes_without_waiting(errno)) output.refuses_nowait = true;
    return 0;
  }
}

// One flush(), passed by each output's queue in turn.
struct FlushMark {
  explicit FlushMark(int outputs) : left(outputs) {}
  std::atomic<int> left;             // the outputs yet to pass it
  std::atomic<bool> missed = false;  // one had failed already: it is not told
};

struct Item {
  StdStream stream = StdStream::out;
  std::string text;
  std::shared_ptr<FlushMark> flush;  // a flush request, no text
};

std::size_t count_lines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The notice of `lines` lines that an output did not show.
std::string not_shown_notice(std::size_t lines) {
  return fmt::format("Output could not keep up: {} lines not shown.\n", lines);
}

// What the outputs' queues share.
struct Shared {
  Shared(BackgroundOutput::Notify notify, std::size_t limit, int out_fd, int err_fd,
         std::chrono::milliseconds give_up_after)
      : notify(std::move(notify)),
        limit(limit),
        give_up_after(give_up_after),
        out(out_fd),
        err(err_fd) {}

  Output& output(StdStream stream) { return stream == StdStream::err ? err : out; }

  // Calls notify, one call at a time.
  void tell(std::optional<Error> what) EXCLUDES(notify_mutex) {
    MutexLock lock(notify_mutex);
    notify(std::move(what));
  }

  // One output is past `mark`: the last one tells, unless one had failed.
  void pass(FlushMark& mark) {
    if (mark.left.fetch_sub(1) == 1 && !mark.missed) tell(std::nullopt);
  }

  const BackgroundOutput::Notify notify;
  const std::size_t limit;
  const std::chrono::milliseconds give_up_after;
  Output out;
  Output err;
  Mutex notify_mutex;
};

FileDescriptor closing_event() {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) throw Error::from_errno("starting the output writer");
  return FileDescriptor(fd);
}

// The queue of one output and the thread that writes it. An output carries
// standard output, standard error, or both when they are the same (see
// same_output), in which case their texts share the queue in order.
class Lane {
 public:
  // `err_lane`: standard error's queue, where this output's notices of
  // dropped lines go; none when this output carries standard error itself,
  // which then writes them in place.
  Lane(Shared& shared, Lane* err_lane) : shared_(shared), err_lane_(err_lane) {}
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // See BackgroundOutput::write.
  void write(StdStream stream, std::string text) EXCLUDES(mutex_) {
    Output& output = shared_.output(stream);
    MutexLock lock(mutex_);
    if (stopped_) return;
    // With nothing before it, the text goes at once where the output takes
    // it without waiting: the thread is then not woken for it, which is most
    // of what a line costs at a few lines a second.
    if (!draining_ && !output.refuses_nowait) {
      const std::size_t n = offer_without_waiting(output, text);
      if (n == text.size()) return;
      if (n > 0) {
        // Begun: the rest goes before anything else, and is never dropped.
        text.erase(0, n);
        unfinished_ = Item{stream, std::move(text), nullptr};
        const bool start = start_draining();
        lock.unlock();
        if (start) post_drain();
        return;
      }
    }
    bytes_ += text.size();
    queue_.push_back(Item{stream, std::move(text), nullptr});
    // The oldest texts go first, the newest always stays.
    for (auto it = queue_.begin(); bytes_ > shared_.limit && it != std::prev(queue_.end());) {
      if (it->flush) {
        ++it;
        continue;
      }
      dropped_lines_ += count_lines(it->text);
      bytes_ -= it->text.size();
      it = queue_.erase(it);
    }
    const bool start = start_draining();
    lock.unlock();
    if (start) post_drain();
  }

  // Passes `mark` once what is queued now is written.
  void flush(const std::shared_ptr<FlushMark>& mark) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (stopped_) {
      mark->missed = true;
      lock.unlock();
      shared_.pass(*mark);
      return;
    }
    queue_.push_back(Item{StdStream::out, {}, mark});
    const bool start = start_draining();
    lock.unlock();
    if (start) post_drain();
  }

  // From now on the thread gives up on an output that has taken nothing
  // for give_up_after since `at` (see wait_for_room). With no drain on its
  // way nothing is queued: the output stays idle, and a notice handed to it
  // then goes straight in where it has room.
  void close(Clock::time_point at) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    closing_at_ = at;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(closing_event_.get(), &one, sizeof one);
  }

  // The other output, where standard output and standard error are two:
  // told how many lines this one did not show when the end gives up on it.
  void tell_at_the_end(Lane* other) { other_ = other; }

  // After close(): waits until what is queued now is written or given up,
  // and from then on tells the other output nothing, whose thread may end
  // meanwhile. The thread goes on writing what comes.
  void settle() {
    std::promise<void> settled;
    boost::asio::post(thread_.executor(), [this, &settled] {
      other_ = nullptr;
      settled.set_value();
    });
    settled.get_future().wait();
  }

  // After close(): waits until what is queued is written or given up.
  void join() {
    thread_.end_when_idle();
    thread_.join();
  }

 private:
  // Whether to post a drain(): not when one is on its way, nor once the
  // output has stopped. The caller posts it once the lock is let go, so
  // that the thread does not wake only to wait for the lock.
  bool start_draining() REQUIRES(mutex_) {
    if (draining_ || stopped_) return false;
    draining_ = true;
    return true;
  }
  void post_drain() {
    boost::asio::post(thread_.executor(), [this] { drain(); });
  }

  // Runs on the thread: writes what is queued, then returns.
  void drain() EXCLUDES(mutex_) {
    for (;;) {
      enum class Next { unfinished, notice, queued } next = Next::queued;
      StdStream stream = StdStream::out;
      std::shared_ptr<FlushMark> mark;  // set: a flush request is next
      std::string notice;
      std::size_t notice_lines = 0;  // the lines that `notice` counts
      {
        MutexLock lock(mutex_);
        if (unfinished_) {
          next = Next::unfinished;
          stream = unfinished_->stream;
          batch_ = std::move(unfinished_->text);
          unfinished_.reset();
        } else if (dropped_lines_ > 0) {
          next = Next::notice;
          stream = StdStream::err;
          notice_lines = std::exchange(dropped_lines_, 0);
          notice = not_shown_notice(notice_lines);
        } else if (queue_.empty()) {
          draining_ = false;
          return;
        } else if (queue_.front().flush) {
          mark = std::move(queue_.front().flush);
          queue_.pop_front();
        } else {
          stream = queue_.front().stream;
        }
      }
      if (mark) {
        // Passed on through standard error's queue, behind the notices
        // handed to it.
        if (err_lane_ != nullptr) {
          err_lane_->flush(mark);
        } else {
          shared_.pass(*mark);
        }
        continue;
      }
      if (next == Next::notice && err_lane_ != nullptr) {
        err_lane_->write(StdStream::err, std::move(notice));
        continue;
      }
      std::optional<Error> failure;
      std::size_t lines_left = 0;  // of the text under way, when given up
      try {
        bool written = false;
        switch (next) {
          case Next::unfinished:
            written = write_text(shared_.output(stream), batch_);
            break;
          case Next::notice:
            written = write_text(shared_.err, notice);
            break;
          case Next::queued:
            written = write_queued(stream);
            break;
        }
        if (batch_.capacity() > batch_limit) batch_ = std::string();
        if (written) continue;
        // Given up: what is left of the text under way; a notice stands for
        // the lines it counts.
        lines_left = next == Next::notice ? notice_lines : unwritten_lines_;
      } catch (Error& e) {
        failure = std::move(e).context(std::string(
            stream == StdStream::err ? writing_standard_error : writing_standard_output));
      }
      stop(std::move(failure), lines_left);
      return;
    }
  }

  // Ends the writing to this output: a write failed (`failure`), or, at the
  // end, it gave up on output nobody reads, leaving `lines_left` lines of
  // the text under way unwritten. What is queued goes; on a give-up the
  // other output, where it takes text, says how many lines were not shown.
  void stop(std::optional<Error> failure, std::size_t lines_left = 0) EXCLUDES(mutex_) {
    std::size_t not_shown = lines_left;
    {
      MutexLock lock(mutex_);
      stopped_ = true;
      for (const Item& item : queue_) not_shown += count_lines(item.text);
      if (unfinished_) not_shown += count_lines(unfinished_->text);
      not_shown += dropped_lines_;
      queue_.clear();
      bytes_ = 0;
      dropped_lines_ = 0;
      unfinished_.reset();
      draining_ = false;
    }
    if (failure) {
      shared_.tell(std::move(*failure));
    } else if (not_shown > 0 && other_ != nullptr) {
      // This output carries standard output where it hands standard error
      // its notices, else standard error.
      other_->write(err_lane_ != nullptr ? StdStream::err : StdStream::out,
                    not_shown_notice(not_shown));
    }
  }

  // Waits until `fd` has room: at once for a write that fails (the write
  // then says why), for as long as it takes before close(), and after it
  // until the output has taken nothing for give_up_after since the later
  // of the close and last_taken_; false when that ran out.
  bool wait_for_room(int fd) EXCLUDES(mutex_) {
    for (;;) {
      std::optional<Clock::time_point> closing_at;
      {
        MutexLock lock(mutex_);
        closing_at = closing_at_;
      }
      int timeout = -1;
      if (closing_at) {
        const auto left = std::max(last_taken_, *closing_at) + shared_.give_up_after - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {closing_event_.get(), POLLIN, 0}};
      const int n = ::poll(fds, closing_at ? 1 : 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        return true;
      }
      if (n > 0 && fds[0].revents != 0) return true;
      // Out of time (checked above), or closing from now on: wait again.
    }
  }

  // Writes `text` whole to `output` (see Way), waiting for room where the
  // output is full, in a wait of our own that is ours to bound. Where the
  // output refuses writes that never wait, `text` goes in pieces that a
  // pipe with room takes at once (PIPE_BUF bytes at most), each after
  // waiting for room. The first write waits for none when `has_room`.
  // False when it gave up waiting for room (unwritten_lines_ then counts
  // the lines of `text` left); throws when a write fails.
  bool write_text(Output& output, std::string_view text, bool has_room = false) {
    if (output.way == Way::file) {
      write_all(output.fd, text);
      return true;
    }
    if (output.way != Way::other || !output.refuses_nowait) {
      switch (write_bounded(output, text, has_room)) {
        case Written::all:
          return true;
        case Written::gave_up:
          unwritten_lines_ = count_lines(text);
          return false;
        case Written::refused:
          break;  // what is left goes below
      }
    }
    while (!text.empty()) {
      if (!has_room && !wait_for_room(output.fd)) {
        unwritten_lines_ = count_lines(text);
        return false;
      }
      has_room = false;
      const std::string_view piece = text.substr(0, PIPE_BUF);
      write_all(output.fd, piece);
      last_taken_ = Clock::now();
      text.remove_prefix(piece.size());
    }
    return true;
  }

  enum class Written { all, gave_up, refused };

  // write_text with writes that never wait: what is written goes from the
  // front of `text`. `refused` when the output refuses them (`text` is then
  // what is left).
  Written write_bounded(Output& output, std::string_view& text, bool has_room) {
    // Set when the output said it had room: one that then takes nothing (a
    // terminal with room left for less than a line's end) is given a
    // moment before it is asked again.
    bool room_said = has_room;
    while (!text.empty()) {
      const ssize_t n = write_once(output, text, true);
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
        last_taken_ = Clock::now();
        room_said = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (output.way == Way::other && refuses_writes_without_waiting(errno)) {
          output.refuses_nowait = true;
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
  bool write_queued(StdStream stream) EXCLUDES(mutex_) {
    Output& output = shared_.output(stream);
    const bool may_wait_for_reader = output.way != Way::file;
    if (may_wait_for_reader && !wait_for_room(output.fd)) return false;
    const std::size_t most = may_wait_for_reader ? PIPE_BUF : batch_limit;
    batch_.clear();
    {
      MutexLock lock(mutex_);
      if (dropped_lines_ > 0) return true;
      while (!queue_.empty() && !queue_.front().flush && queue_.front().stream == stream) {
        std::string& text = queue_.front().text;
        if (!batch_.empty() && batch_.size() + text.size() > most) break;
        bytes_ -= text.size();
        if (batch_.empty() && text.size() >= most) {
          batch_.swap(text);  // a long text goes as it is
        } else {
          batch_ += text;
        }
        queue_.pop_front();
        if (batch_.size() >= most) break;
      }
    }
    return write_text(output, batch_, may_wait_for_reader);
  }

  Shared& shared_;
  Lane* const err_lane_;
  // Readable once closing, so that a wait for room wakes up and goes on
  // with a bound.
  const FileDescriptor closing_event_ = closing_event();

  // The texts of one write to a file make at most this many bytes, a
  // single longer text aside.
  static constexpr std::size_t batch_limit = 64 * 1024;
  // Only the thread uses these: the texts of the write under way, when the
  // output last took something, the lines of a text left unwritten when it
  // gave up, and the other output to tell then (see tell_at_the_end).
  std::string batch_;
  Clock::time_point last_taken_{};
  std::size_t unwritten_lines_ = 0;
  Lane* other_ = nullptr;

  Mutex mutex_;
  // A text whose start a direct write took: written next, never dropped.
  std::optional<Item> unfinished_ GUARDED_BY(mutex_);
  std::deque<Item> queue_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;  // of the texts in queue_
  std::size_t dropped_lines_ GUARDED_BY(mutex_) = 0;
  bool draining_ GUARDED_BY(mutex_) = false;  // a drain() is posted or running
  std::optional<Clock::time_point> closing_at_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;  // failed, or given up

  // Runs drain(); joined before the rest goes.
  LoopThread thread_;
};

}  // namespace

struct BackgroundOutput::State {
  State(Notify notify, std::size_t limit, int out, int err, std::chrono::milliseconds give_up_after)
      : shared(std::move(notify), limit, out, err, give_up_after) {
    if (!same_output(out, err)) err_lane = std::make_unique<Lane>(shared, nullptr);
    out_lane = std::make_unique<Lane>(shared, err_lane.get());
    if (err_lane) {
      out_lane->tell_at_the_end(err_lane.get());
      err_lane->tell_at_the_end(out_lane.get());
    }
  }

  Lane& lane(StdStream stream) { return stream == StdStream::err && err_lane ? *err_lane : *out_lane; }

  Shared shared;
  // Standard error's queue, where it is another output than standard
  // output; standard output's hands it its notices, so goes first.
  std::unique_ptr<Lane> err_lane;
  // Standard output's queue, and standard error's where it is the same.
  std::unique_ptr<Lane> out_lane;
};

BackgroundOutput::BackgroundOutput(Notify notify, std::size_t limit, int out, int err,
                                   std::chrono::milliseconds give_up_after)
    : state_(std::make_unique<State>(std::move(notify), limit, out, err, give_up_after)) {}

BackgroundOutput::~BackgroundOutput() {
  const Clock::time_point now = Clock::now();
  state_->out_lane->close(now);
  if (state_->err_lane) state_->err_lane->close(now);
  // Each may hand the other a notice: standard error's, of what it gives up,
  // before standard output's thread may end; standard output's, of what it
  // drops or gives up, until it ends.
  if (state_->err_lane) state_->err_lane->settle();
  state_->out_lane->join();
  if (state_->err_lane) state_->err_lane->join();
}

void BackgroundOutput::write(StdStream stream, std::string text) {
  state_->lane(stream).write(stream, std::move(text));
}

void BackgroundOutput::flush() {
  const auto mark = std::make_shared<FlushMark>(state_->err_lane ? 2 : 1);
  state_->out_lane->flush(mark);
  if (state_->err_lane) state_->err_lane->flush(mark);
}

}  // namespace morvanta
