#include "platform/private_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PrivateFile : public testing::Test {
 protected:
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names in the directory, to see that no temporary file is left.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  const test::TempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(PrivateFile, ReadingAMissingFileGivesNone) {
  EXPECT_EQ(read_file_if_present(dir_ / "absent.json"), std::nullopt);
  EXPECT_EQ(read_file_if_present(dir_ / "no" / "such" / "dir.json"), std::nullopt);
}

TEST_F(PrivateFile, ReadsTheWholeFile) {
  std::string big(100000, 'x');
  big += std::string("\0end", 4);
  std::ofstream(dir_ / "f", std::ios::binary) << big;
  EXPECT_EQ(read_file_if_present(dir_ / "f"), big);
}

// The text of the error reading `path` throws, or "" when it reads.
std::string read_error(const fs::path& path, std::size_t max_size) {
  try {
    read_file_if_present(path, max_size);
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

TEST_F(PrivateFile, OnlyARegularFileIsRead) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink("/dev/null", dir_ / "null");
  // Each is refused at once: the FIFO waits for no writer, /dev/zero is not
  // read to the end of memory.
  EXPECT_EQ(read_error(dir_ / "fifo", 1024), "not a regular file");
  EXPECT_EQ(read_error(dir_ / "zero", 1024), "not a regular file");
  EXPECT_EQ(read_error(dir_ / "null", 1024), "not a regular file");
}

TEST_F(PrivateFile, AFileOverTheLimitIsRefused) {
  std::ofstream(dir_ / "f", std::ios::binary) << std::string(1025, 'x');
  EXPECT_EQ(read_error(dir_ / "f", 1024), "larger than 1024 bytes");
  EXPECT_EQ(read_error(dir_ / "f", 1025), "");
  EXPECT_EQ(read_file_if_present(dir_ / "f", 1025), std::string(1025, 'x'));
}

TEST_F(PrivateFile, AFileThatCannotBeReadIsAnError) {
  fs::create_directory(dir_ / "f");
  try {
    read_file_if_present(dir_ / "f");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_TRUE(error.is(ErrorKind::io));
    EXPECT_STREQ(error.what(), "Is a directory");
  }
}

TEST_F(PrivateFile, WritesOwnerOnlyAndReplacesWhole) {
  fs::path file = dir_ / "store.json";
  write_private_file(file, "{\n  \"a\": \"1\"\n}");
  EXPECT_EQ(slurp(file), "{\n  \"a\": \"1\"\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  // A file that was readable by others becomes owner-only on its rewrite.
  ::chmod(file.c_str(), 0644);
  write_private_file(file, "{}");
  EXPECT_EQ(slurp(file), "{}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"store.json"});
}

TEST_F(PrivateFile, RewriteIsARenameOfANewFile) {
  // The old content stays whole for anyone who has it open: the new text goes
  // to another inode.
  fs::path file = dir_ / "store.json";
  write_private_file(file, "old");
  std::ifstream reader(file, std::ios::binary);
  write_private_file(file, "new");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
  EXPECT_EQ(slurp(file), "new");
}

TEST_F(PrivateFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  // The rename fails when a directory stands at the path.
  fs::create_directories(dir_ / "store.json" / "inside");
  EXPECT_THROW(write_private_file(dir_ / "store.json", "{}"), Error);
  EXPECT_TRUE(fs::is_directory(dir_ / "store.json" / "inside"));
  EXPECT_EQ(names(), std::vector<std::string>{"store.json"});
}

TEST_F(PrivateFile, WritingIntoAMissingDirectoryFails) {
  try {
    write_private_file(dir_ / "missing" / "store.json", "{}");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_TRUE(error.is(ErrorKind::io));
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

TEST_F(PrivateFile, CreatesMissingDirectoriesOwnerOnly) {
  ::chmod(dir_.c_str(), 0755);
  create_private_directories(dir_ / "a" / "b" / "c/");
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "a" / "b" / "c"), 0700u);
  // Directories that were there are left as they are.
  EXPECT_EQ(mode_of(dir_), 0755u);
  create_private_directories(dir_ / "a");
  create_private_directories(fs::path());
}

TEST_F(PrivateFile, CreatingThroughAFileFails) {
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THAT([&] { create_private_directories(dir_ / "file" / "sub"); },
              ThrowsMessage<Error>(StrEq("Not a directory")));
  EXPECT_THROW(create_private_directories(dir_ / "file"), Error);
}

}  // namespace
}  // namespace morvanta
