#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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

}  // namespace
}  // namespace morvanta
