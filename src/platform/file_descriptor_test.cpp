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
  std::thread read_all([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  {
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

TEST(FileDescriptor, CloseReportsWhatTheSystemSays) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor a(ends[0]);
  FileDescriptor b(ends[1]);
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(a.get(), -1);
  const int fd = b.release();
  EXPECT_EQ(b.get(), -1);
  EXPECT_EQ(::close(fd), 0);
}

}  // namespace
}  // namespace morvanta
