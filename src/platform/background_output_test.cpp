#include "platform/background_output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

struct Pipe {
  Pipe() {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  // Everything until the write end is closed.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Fills the pipe, so that the next write waits; gives how much it took.
  std::size_t fill() {
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    const std::string block(4096, '.');
    for (;;) {
      const ssize_t n = ::write(fds[1], block.data(), block.size());
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    ::fcntl(fds[1], F_SETFL, 0);
    return filled;
  }
  int fds[2] = {-1, -1};
};

// Notifications, one at a time.
struct Notices {
  std::promise<std::optional<Error>> next;
  std::future<std::optional<Error>> coming = next.get_future();
  BackgroundOutput::Notify notify() {
    return [this](std::optional<Error> failure) { next.set_value(std::move(failure)); };
  }
  // The next one; a failure of the test, and an error, when none comes
  // within a bound.
  std::optional<Error> take() {
    if (coming.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no notification within 30 s";
      return Error("no notification");
    }
    auto value = coming.get();
    next = {};
    coming = next.get_future();
    return value;
  }
};

bool pipes_take_writes_without_waiting();

// Writes "line {i}\n" for i in [from, to); gives what it wrote.
std::string write_numbered_lines(BackgroundOutput& output, int from, int to) {
  std::string written;
  for (int i = from; i < to; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    written += line;
    output.write(StdStream::out, std::move(line));
  }
  return written;
}

TEST(BackgroundOutput, WritesEachStreamInOrderAndTellsWhenFlushed) {
  Pipe out;
  Pipe err;
  Notices notices;
  {
    BackgroundOutput output(notices.notify(), 1024, out.fds[1], err.fds[1]);
    output.write(StdStream::out, "one\n");
    output.write(StdStream::err, "notice\n");
    output.write(StdStream::out, "two\n");
    output.flush();
    EXPECT_EQ(notices.take(), std::nullopt);
  }
  out.close_write();
  err.close_write();
  EXPECT_EQ(out.read_all(), "one\ntwo\n");
  EXPECT_EQ(err.read_all(), "notice\n");
}

// The numbers of lines "line {n}\n", in order.
std::vector<int> line_numbers(const std::string& text) {
  std::vector<int> numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    int number = -1;
    EXPECT_EQ(std::sscanf(text.substr(at, end - at).c_str(), "line %d", &number), 1) << text;
    numbers.push_back(number);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return numbers;
}

TEST(BackgroundOutput, PastTheLimitTheOldestLinesGoAndNoticesCountThem) {
  Pipe out;
  Pipe err;
  const std::size_t filled = out.fill();  // nobody reads it for now
  Notices notices;
  constexpr int count = 100;
  BackgroundOutput output(notices.notify(), 40, out.fds[1], err.fds[1]);
  for (int i = 0; i < count; ++i) output.write(StdStream::out, "line " + std::to_string(i) + "\n");
  output.flush();
  std::future<std::string> written = std::async(std::launch::async, [&] { return out.read_all(); });
  EXPECT_EQ(notices.take(), std::nullopt);
  out.close_write();
  err.close_write();
  const std::string shown = written.get().substr(filled);
  // A notice for each time the writer found lines dropped: once before it
  // wrote on, and again when more went while it waited.
  const std::string notice_text = err.read_all();
  int dropped = 0;
  std::size_t at = 0;
  while (at < notice_text.size()) {
    const std::size_t end = notice_text.find('\n', at);
    int one = -1;
    ASSERT_EQ(std::sscanf(notice_text.substr(at, end - at + 1).c_str(),
                          "Output could not keep up: %d lines not shown.\n", &one),
              1)
        << notice_text;
    dropped += one;
    at = end == std::string::npos ? notice_text.size() : end + 1;
  }
  EXPECT_GE(dropped, 1) << notice_text;
  const std::vector<int> numbers = line_numbers(shown);
  EXPECT_EQ(static_cast<int>(numbers.size()) + dropped, count) << shown;
  EXPECT_LE(numbers.size(), 6U) << shown;
  // What is shown is the newest lines, one after the other, the last one
  // included: the writer takes none before the pipe has room for them.
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), count - 1);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << shown;
}

// At its end what is queued still goes out, for as long as the reader takes it.
TEST(BackgroundOutput, ItsEndWritesWhatIsQueuedWhileTheOutputTakesIt) {
  Pipe out;
  Pipe err;
  const std::size_t filled = out.fill();  // the writer waits for room
  Notices notices;
  constexpr int count = 20000;  // some 200 kB, three times what the pipe holds
  std::string expected;
  std::future<std::string> written;
  {
    BackgroundOutput output(notices.notify(), 1024 * 1024, out.fds[1], err.fds[1]);
    expected = write_numbered_lines(output, 0, count);
    written = std::async(std::launch::async, [&] { return out.read_all(); });
  }
  out.close_write();
  err.close_write();
  EXPECT_EQ(written.get().substr(filled), expected);
  EXPECT_EQ(err.read_all(), "");
}

// Output that nobody reads keeps nobody waiting past the bound; the other
// stream, which has its own queue, still gets what was written to it, and
// then how many lines the first did not show. Either way round.
TEST(BackgroundOutput, ItsEndGivesUpOnOutputNobodyReadsAndTheOtherCountsWhatWent) {
  for (const StdStream stuck : {StdStream::out, StdStream::err}) {
    SCOPED_TRACE(stuck == StdStream::out ? "stdout stuck" : "stderr stuck");
    const StdStream other = stuck == StdStream::out ? StdStream::err : StdStream::out;
    Pipe full;
    const std::size_t filled = full.fill();
    Pipe flowing;
    Notices notices;
    {
      BackgroundOutput output(notices.notify(), 1024 * 1024,
                              stuck == StdStream::out ? full.fds[1] : flowing.fds[1],
                              stuck == StdStream::out ? flowing.fds[1] : full.fds[1],
                              std::chrono::milliseconds(1));
      output.write(stuck, "never read\n");
      for (int i = 0; i < 2000; ++i) output.write(stuck, "nor this " + std::to_string(i) + "\n");
      output.write(other, "after it\n");
    }
    flowing.close_write();
    EXPECT_EQ(flowing.read_all(), "after it\nOutput could not keep up: 2001 lines not shown.\n");
    // Nothing more went to the stream nobody reads.
    ::fcntl(full.fds[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(full.read_all().size(), filled);
  }
}

// Where standard output and standard error are one output that nobody
// reads, there is no other to tell.
TEST(BackgroundOutput, ItsEndGivesUpOnOneOutputForBothStreamsQuietly) {
  Pipe both;
  const std::size_t filled = both.fill();
  FileDescriptor err(::dup(both.fds[1]));
  Notices notices;
  {
    BackgroundOutput output(notices.notify(), 1024 * 1024, both.fds[1], err.get(),
                            std::chrono::milliseconds(1));
    output.write(StdStream::out, "never read\n");
    output.write(StdStream::err, "nor this\n");
  }
  ::fcntl(both.fds[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(both.read_all().size(), filled);
}

// One stream that nobody reads holds back none of the other's lines, those
// written at once or queued behind a slow moment: they reach their output
// while the writer runs, not only at its end (and not never).
TEST(BackgroundOutput, AStreamNobodyReadsHoldsBackNoneOfTheOther) {
  const test::TempDir dir;
  for (const StdStream stuck : {StdStream::out, StdStream::err}) {
    for (const bool to_a_file : {false, true}) {
      SCOPED_TRACE(std::string(stuck == StdStream::out ? "stdout" : "stderr") + " stuck, the other " +
                   (to_a_file ? "a file" : "a pipe"));
      const StdStream other = stuck == StdStream::out ? StdStream::err : StdStream::out;
      Pipe full;
      full.fill();
      Pipe flowing;
      const std::filesystem::path path =
          dir.path() / (std::string(stuck == StdStream::out ? "out" : "err") + (to_a_file ? "-file" : "-pipe"));
      const FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_GE(file.get(), 0);
      const int other_fd = to_a_file ? file.get() : flowing.fds[1];
      Notices notices;
      std::string expected;
      {
        BackgroundOutput output(notices.notify(), 1024 * 1024,
                                stuck == StdStream::out ? full.fds[1] : other_fd,
                                stuck == StdStream::out ? other_fd : full.fds[1],
                                std::chrono::milliseconds(50));
        // Enough for the stuck stream to wait on its thread.
        for (int i = 0; i < 2000; ++i) output.write(stuck, "stuck " + std::to_string(i) + "\n");
        for (int i = 0; i < 2000; ++i) {
          std::string line = "line " + std::to_string(i) + "\n";
          expected += line;
          output.write(other, std::move(line));
        }
        std::string arrived;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (arrived.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
          char buffer[4096];
          const ssize_t n = to_a_file ? ::pread(file.get(), buffer, sizeof buffer,
                                                static_cast<off_t>(arrived.size()))
                                      : [&] {
                                          pollfd ready{flowing.fds[0], POLLIN, 0};
                                          return ::poll(&ready, 1, 10) == 1
                                                     ? ::read(flowing.fds[0], buffer, sizeof buffer)
                                                     : ssize_t{0};
                                        }();
          if (n > 0) {
            arrived.append(buffer, static_cast<std::size_t>(n));
          } else {
            ::poll(nullptr, 0, 10);
          }
        }
        EXPECT_TRUE(arrived == expected) << "held back by the stream nobody reads: "
                                         << arrived.size() << " of " << expected.size()
                                         << " bytes arrived";
      }
    }
  }
}

// Writes `lines` (whole lines) to `output`'s `stream`, the first of them
// longer than the room left in a pipe, so that a write takes only its
// start; the limit is far below what follows, so that older texts go.
// The output then shows whole lines only: the text begun is finished before
// anything else, and the notice of what went stands on a line of its own.
TEST(BackgroundOutput, ALineIsWrittenWholeOrNotAtAll) {
  if (!pipes_take_writes_without_waiting()) GTEST_SKIP() << "no writes without waiting to pipes here";
  for (const bool same_pipe : {true, false}) {
    SCOPED_TRACE(same_pipe ? "stdout and stderr the same pipe" : "each a pipe of its own");
    Pipe out;
    Pipe err;
    out.fill();
    // Room for one page: the long line's start, not all of it.
    std::string filler(4096, '\0');
    ASSERT_EQ(::read(out.fds[0], filler.data(), filler.size()), 4096);
    const int err_fd = same_pipe ? ::dup(out.fds[1]) : err.fds[1];
    FileDescriptor err_copy(same_pipe ? err_fd : -1);
    Notices notices;
    const std::string long_line = std::string(10000, 'x') + "\n";
    std::future<std::string> written;
    {
      BackgroundOutput output(notices.notify(), 40, out.fds[1], err_fd);
      output.write(StdStream::out, long_line);
      for (int i = 0; i < 50; ++i) output.write(StdStream::out, "line " + std::to_string(i) + "\n");
      output.flush();
      written = std::async(std::launch::async, [&] { return out.read_all(); });
      EXPECT_EQ(notices.take(), std::nullopt);
    }
    out.close_write();
    err.close_write();
    if (same_pipe) err_copy.close();
    std::string text = written.get();
    const std::size_t start = text.find_first_not_of('.');
    ASSERT_NE(start, std::string::npos) << text;
    text.erase(0, start);
    ASSERT_TRUE(text.compare(0, long_line.size(), long_line) == 0)
        << "the long line cut short after " << text.find_first_not_of('x') << " bytes: "
        << text.substr(text.find_first_not_of('x'), 80);
    text.erase(0, long_line.size());
    std::string notices_text = same_pipe ? std::string() : err.read_all();
    int shown = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a line without its end: " << text.substr(at);
      const std::string line = text.substr(at, end + 1 - at);
      int number = -1;
      if (std::sscanf(line.c_str(), "line %d\n", &number) == 1 &&
          line == "line " + std::to_string(number) + "\n") {
        ++shown;
      } else {
        notices_text += line;
      }
      at = end + 1;
    }
    EXPECT_GE(shown, 1) << text;
    int dropped = 0;
    at = 0;
    while (at < notices_text.size()) {
      const std::size_t end = notices_text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << notices_text;
      const std::string line = notices_text.substr(at, end + 1 - at);
      int one = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "Output could not keep up: %d lines not shown.\n", &one), 1)
          << "not a line of its own: " << line;
      EXPECT_EQ(line, "Output could not keep up: " + std::to_string(one) + " lines not shown.\n");
      dropped += one;
      at = end + 1;
    }
    EXPECT_EQ(shown + dropped, 50) << text << notices_text;
  }
}

// Standard output and standard error open on the same pipe (a `2>&1`, or
// the same file, terminal or socket opened twice) share one queue, so that
// their texts come out in the order they were written, whoever waits.
TEST(BackgroundOutput, TwoStreamsOnOneOutputKeepTheirOrder) {
  Pipe both;
  const std::size_t filled = both.fill();
  FileDescriptor err(::dup(both.fds[1]));
  Notices notices;
  std::future<std::string> written;
  {
    BackgroundOutput output(notices.notify(), 1024 * 1024, both.fds[1], err.get());
    output.write(StdStream::out, "one\n");
    output.write(StdStream::err, "two\n");
    output.write(StdStream::out, "three\n");
    output.write(StdStream::err, "four\n");
    output.flush();
    written = std::async(std::launch::async, [&] { return both.read_all(); });
    EXPECT_EQ(notices.take(), std::nullopt);
  }
  both.close_write();
  err.close();
  EXPECT_EQ(written.get().substr(filled), "one\ntwo\nthree\nfour\n");
}

// A pseudo-terminal in raw mode, so that what is written to its terminal
// side is read as it was from its master side.
struct Terminal {
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) throw std::runtime_error("open the terminal");
    termios modes{};
    ::tcgetattr(terminal, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(terminal, TCSANOW, &modes);
  }
  ~Terminal() {
    ::close(terminal);
    ::close(master);
  }
  // What has come so far, without waiting for more.
  std::string read_available() {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 0) != 1) return text;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int master = -1;
  int terminal = -1;
};

// A terminal that nobody reads takes what it has room for, then nothing:
// the end gives up on it past the bound, as on a pipe, and standard error
// counts the lines it did not show. The lines it took are whole and in
// order, and the terminal's own description is left as it was (its other
// holders go on waiting for room as they did).
TEST(BackgroundOutput, ItsEndGivesUpOnATerminalNobodyReads) {
  Terminal terminal;
  Pipe err;
  Notices notices;
  const int flags = ::fcntl(terminal.terminal, F_GETFL);
  constexpr int count = 30000;  // some 300 kB, far more than a terminal holds
  std::string expected;
  std::future<void> ended = std::async(std::launch::async, [&] {
    BackgroundOutput output(notices.notify(), 1024 * 1024, terminal.terminal, err.fds[1],
                            std::chrono::milliseconds(100));
    expected = write_numbered_lines(output, 0, count);
    EXPECT_EQ(::fcntl(terminal.terminal, F_GETFL), flags);
  });
  std::string written;
  if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still writing to a terminal nobody reads";
    // Read, so that the writer can end.
    while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      terminal.read_available();
    }
  } else {
    written = terminal.read_available();
  }
  ended.get();
  EXPECT_EQ(::fcntl(terminal.terminal, F_GETFL), flags);
  EXPECT_GT(written.size(), 0U);
  const std::size_t whole = written.rfind('\n') + 1;
  EXPECT_EQ(written.substr(0, whole), expected.substr(0, whole));
  err.close_write();
  // A line cut short counts as not shown.
  const auto shown = std::count(written.begin(), written.end(), '\n');
  EXPECT_EQ(err.read_all(),
            "Output could not keep up: " + std::to_string(count - shown) + " lines not shown.\n");
}

// Whether this system's pipes take writes that never wait.
bool pipes_take_writes_without_waiting() {
  Pipe probe;
  char byte = 'x';
  iovec part{&byte, 1};
  return ::pwritev2(probe.fds[1], &part, 1, -1, RWF_NOWAIT) == 1;
}

// A text with nothing queued before it is in a pipe with room when write()
// returns, without the writing thread; one that finds the pipe full waits
// for the thread, and what follows it keeps its place behind it.
TEST(BackgroundOutput, ATextGoesStraightIntoAPipeWithRoom) {
  if (!pipes_take_writes_without_waiting()) GTEST_SKIP() << "no writes without waiting to pipes here";
  Pipe out;
  Pipe err;
  Notices notices;
  BackgroundOutput output(notices.notify(), 1024 * 1024, out.fds[1], err.fds[1]);
  output.write(StdStream::out, "at once\n");
  ::fcntl(out.fds[0], F_SETFL, O_NONBLOCK);
  char buffer[64];
  const ssize_t n = ::read(out.fds[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0) << "the text was not in the pipe when write() returned";
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "at once\n");
  ::fcntl(out.fds[0], F_SETFL, 0);

  const std::size_t filled = out.fill();
  output.write(StdStream::out, "after the wait\n");
  output.write(StdStream::out, "and then this\n");
  output.flush();
  std::future<std::string> written = std::async(std::launch::async, [&] { return out.read_all(); });
  EXPECT_EQ(notices.take(), std::nullopt);
  out.close_write();
  EXPECT_EQ(written.get().substr(filled), "after the wait\nand then this\n");
}

// Lines queued while the writer waits go out together: each write carries
// as many whole lines as a pipe takes at once (PIPE_BUF bytes). A
// packet socket keeps each write apart, so the reader counts them.
TEST(BackgroundOutput, QueuedLinesGoOutTogetherInPiecesAPipeTakesAtOnce) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  const FileDescriptor reader(fds[0]);
  const FileDescriptor writer(fds[1]);
  // Filled, so that the writer waits for room until everything is queued.
  ::fcntl(writer.get(), F_SETFL, O_NONBLOCK);
  const std::string block(1024, '.');
  int filler = 0;
  while (::write(writer.get(), block.data(), block.size()) > 0) ++filler;
  ::fcntl(writer.get(), F_SETFL, 0);
  ASSERT_GT(filler, 0);
  pollfd room{writer.get(), POLLOUT, 0};
  ASSERT_EQ(::poll(&room, 1, 0), 0);

  Pipe err;
  Notices notices;
  constexpr int count = 5000;  // some 60 kB
  std::string expected;
  BackgroundOutput output(notices.notify(), 1024 * 1024, writer.get(), err.fds[1]);
  expected = write_numbered_lines(output, 0, count);
  output.flush();

  std::vector<std::string> writes;
  std::string record(2 * PIPE_BUF, '\0');
  for (int i = 0; i < filler; ++i) ASSERT_EQ(::read(reader.get(), record.data(), record.size()), 1024);
  std::size_t received = 0;
  while (received < expected.size()) {
    const ssize_t n = ::read(reader.get(), record.data(), record.size());
    ASSERT_GT(n, 0);
    writes.emplace_back(record.data(), static_cast<std::size_t>(n));
    received += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(notices.take(), std::nullopt);

  std::string written;
  for (const std::string& one : writes) {
    EXPECT_LE(one.size(), static_cast<std::size_t>(PIPE_BUF));
    EXPECT_EQ(one.back(), '\n') << "a line split between writes";
    written += one;
  }
  EXPECT_EQ(written, expected);
  // Each write but the last leaves less room than a line takes.
  const std::size_t longest_line = std::string("line 4999\n").size();
  EXPECT_LE(writes.size(), expected.size() / (PIPE_BUF - longest_line) + 1);
}

// To a file, which never waits for a reader, the queued lines go out in
// order whatever their number.
TEST(BackgroundOutput, WritesManyLinesToAFileInOrder) {
  const test::TempDir dir;
  const FileDescriptor file(
      ::open((dir.path() / "out").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  Pipe err;
  Notices notices;
  constexpr int count = 20000;  // some 200 kB, past what one write takes
  std::string expected;
  {
    BackgroundOutput output(notices.notify(), 1024 * 1024, file.get(), err.fds[1]);
    expected = write_numbered_lines(output, 0, count / 2 + 1);
    output.write(StdStream::err, "half way\n");
    expected += write_numbered_lines(output, count / 2 + 1, count);
    output.flush();
    EXPECT_EQ(notices.take(), std::nullopt);
  }
  err.close_write();
  EXPECT_EQ(err.read_all(), "half way\n");
  std::string written(expected.size() + 1, '\0');
  EXPECT_EQ(::pread(file.get(), written.data(), written.size(), 0),
            static_cast<ssize_t>(expected.size()));
  written.resize(expected.size());
  EXPECT_EQ(written, expected);
}

// A failed write ends the writing to its output, not to the other one.
TEST(BackgroundOutput, AFailedWriteIsReportedAndEndsTheWriting) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe out;
  out.close_read();
  Pipe err;
  Notices notices;
  {
    BackgroundOutput output(notices.notify(), 1024, out.fds[1], err.fds[1]);
    output.write(StdStream::out, "lost\n");
    auto failure = notices.take();
    ASSERT_TRUE(failure);
    EXPECT_STREQ(failure->what(), "writing to standard output: Broken pipe");
    output.write(StdStream::out, "ignored\n");
    output.write(StdStream::err, "still written\n");
    output.flush();  // nothing more is told: the failure was
  }
  EXPECT_EQ(notices.coming.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  err.close_write();
  EXPECT_EQ(err.read_all(), "still written\n");
}

}  // namespace
}  // namespace morvanta
