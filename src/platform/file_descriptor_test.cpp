/*
 * Checks write_all, FoundFileFlags and FileDescriptor against real pipes and a temporary file. The
 * tests share no state, so their order does not matter. Most descriptors go straight into
 * FileDescriptor owners, which close them even when an assertion returns early.
 */
#include "platform/file_descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/error.hpp"
#include "testutil/files.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

TEST(WriteAll, WritesTheWholeTextThroughShortWrites) {
  // A pipe takes 64 KiB at a time: a larger text goes out in several writes.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const FileDescriptor reader(ends[0]);
  std::string text(1 << 20, 'x');
  text.back() = 'y';
  std::string received;
  // Reads concurrently: the 1 MiB text exceeds the pipe's room, so write_all would block forever
  // with nobody reading.
  std::thread read_all([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  {
    // This scope closes the write end before the join, since read() returns 0 only once no writer
    // is left.
    const FileDescriptor writer(ends[1]);
    write_all(writer.get(), text);
  }
  read_all.join();
  EXPECT_EQ(received, text);
}

TEST(WriteAll, AFailedWriteIsTheSystemsError) {
  const test::TempDir dir;
  test::put(dir.path() / "f", "");
  const FileDescriptor read_only(::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
  try {
    write_all(read_only.get(), "x");
    FAIL() << "wrote";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::io));
    EXPECT_EQ(e.underlying().code, std::errc::bad_file_descriptor);
    EXPECT_STREQ(e.what(), "Bad file descriptor");
  }
}

// Two descriptors of one open file description, the way a shell's terminal
// is 0, 1 and 2: the first one saved is what was found, whatever was
// changed before the second was saved.
TEST(FoundFileFlags, PutsBackWhatWasFoundOnASharedDescription) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const FileDescriptor reader(ends[0]);
  const FileDescriptor writer(ends[1]);
  // The duplicate shares the reader's open file description, so flags set through one show through
  // the other.
  const FileDescriptor same(::fcntl(reader.get(), F_DUPFD_CLOEXEC, 3));
  FoundFileFlags found;
  const int flags = found.save(reader.get());
  ASSERT_NE(flags & O_NONBLOCK, 0);
  ASSERT_EQ(::fcntl(reader.get(), F_SETFL, flags & ~O_NONBLOCK), 0);
  // This save records the flags already cleared; put_back() writes them first and the original
  // flags last, so O_NONBLOCK returns.
  EXPECT_EQ(found.save(same.get()) & O_NONBLOCK, 0);
  found.put_back();
  EXPECT_EQ(::fcntl(same.get(), F_GETFL), flags);
}

TEST(FoundFileFlags, LeavesOutADescriptorThatIsNotOpen) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[1]);
  const FileDescriptor reader(ends[0]);
  FoundFileFlags found;
  // No descriptor was opened since the close, so this number is still unused.
  EXPECT_EQ(found.save(ends[1]), -1);
  const int flags = found.save(reader.get());
  ASSERT_EQ(::fcntl(reader.get(), F_SETFL, flags | O_NONBLOCK), 0);
  found.put_back();
  EXPECT_EQ(::fcntl(reader.get(), F_GETFL), flags);
}

TEST(FileDescriptor, CloseReportsWhatTheSystemSays) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor a(ends[0]);
  FileDescriptor b(ends[1]);
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(a.get(), -1);
  // After release() the destructor closes nothing, so the raw close below must succeed.
  const int fd = b.release();
  EXPECT_EQ(b.get(), -1);
  EXPECT_EQ(::close(fd), 0);
}

}  // namespace
}  // namespace morvanta
