#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace morvanta {
namespace {

// Closes a descriptor at the end of a test.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(Terminal, PipeIsNoTerminal) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd reader{ends[0]}, writer{ends[1]};
  EXPECT_FALSE(is_terminal(reader.fd));
  EXPECT_FALSE(is_terminal(writer.fd));
}

TEST(Terminal, RegularFileIsNoTerminal) {
  Fd file{::open("/dev/null", O_RDONLY)};
  ASSERT_GE(file.fd, 0);
  EXPECT_FALSE(is_terminal(file.fd));
}

TEST(Terminal, PseudoTerminalIsTerminal) {
  Fd master{::posix_openpt(O_RDWR | O_NOCTTY)};
  ASSERT_GE(master.fd, 0);
  ASSERT_EQ(::grantpt(master.fd), 0);
  ASSERT_EQ(::unlockpt(master.fd), 0);
  const char* name = ::ptsname(master.fd);
  ASSERT_NE(name, nullptr);
  Fd slave{::open(name, O_RDWR | O_NOCTTY)};
  ASSERT_GE(slave.fd, 0);
  EXPECT_TRUE(is_terminal(slave.fd));
  EXPECT_TRUE(is_terminal(master.fd));
}

TEST(Terminal, ClosedOrInvalidDescriptorIsNoTerminal) {
  EXPECT_FALSE(is_terminal(-1));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_FALSE(is_terminal(ends[0]));
}

// The standard streams answer for the descriptors 0, 1 and 2.
TEST(Terminal, StandardStreamsFollowTheirDescriptors) {
  EXPECT_EQ(is_terminal(StdStream::in), is_terminal(0));
  EXPECT_EQ(is_terminal(StdStream::out), is_terminal(1));
  EXPECT_EQ(is_terminal(StdStream::err), is_terminal(2));
}

// A writer that never waits: what the reader has room for goes out, the
// rest is given up on at once.
TEST(WriteWithoutWaiting, GivesUpWhatAFullReaderDoesNotTake) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  Fd reader{ends[0]}, writer{ends[1]};
  EXPECT_TRUE(write_without_waiting(writer.fd, "\x1b[?1000l"));
  char got[16] = {};
  ASSERT_EQ(::read(reader.fd, got, sizeof got), 8);
  EXPECT_STREQ(got, "\x1b[?1000l");
  const std::string more(1 << 20, 'x');  // more than a pipe holds
  EXPECT_FALSE(write_without_waiting(writer.fd, more));
  EXPECT_FALSE(write_without_waiting(-1, "x"));
}

}  // namespace
}  // namespace morvanta
