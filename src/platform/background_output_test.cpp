#include "platform/background_output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <future>
#include <string>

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
  BackgroundOutput::Notify notify() {
    return [this](std::optional<Error> failure) { next.set_value(std::move(failure)); };
  }
  std::optional<Error> take() {
    auto value = next.get_future().get();
    next = {};
    return value;
  }
};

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

TEST(BackgroundOutput, PastTheLimitTheOldestLinesGoAndANoticeCountsThem) {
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
  const std::string notice = err.read_all();
  int dropped = -1;
  ASSERT_EQ(std::sscanf(notice.c_str(), "Output could not keep up: %d lines not shown.\n", &dropped), 1)
      << notice;
  // What is shown is the newest lines, one after the other, the last one included.
  const int lines = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
  EXPECT_EQ(lines + dropped, count) << shown;
  std::string newest;
  for (int i = count - lines; i < count; ++i) newest += "line " + std::to_string(i) + "\n";
  // The first line may have gone out before the pipe was found full.
  if (shown.rfind("line 0\n", 0) == 0 && lines > 1 && shown != newest) {
    newest = "line 0\n";
    for (int i = count - lines + 1; i < count; ++i) newest += "line " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(shown, newest);
  EXPECT_LE(lines, 6);
}

TEST(BackgroundOutput, AFailedWriteIsReportedAndEndsTheWriting) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe out;
  out.close_read();
  Notices notices;
  BackgroundOutput output(notices.notify(), 1024, out.fds[1], 2);
  output.write(StdStream::out, "lost\n");
  auto failure = notices.take();
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->what(), "writing to standard output: Broken pipe");
  output.write(StdStream::out, "ignored\n");
  output.flush();  // nothing more is written or told
}

}  // namespace
}  // namespace morvanta
