#include "platform/private_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/fatal_error.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/private_file_hooks.hpp"
#include "testutil/files.hpp"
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

// The lock files ------------------------------------------------------------

TEST_F(PrivateFile, ALockFileIsMadeOwnerOnlyAndKept) {
  { const FileLock lock = FileLock::exclusive(dir_ / "store.json.lock"); }
  EXPECT_EQ(mode_of(dir_ / "store.json.lock"), 0600u);
  EXPECT_EQ(slurp(dir_ / "store.json.lock"), "");
  const FileLock again = FileLock::exclusive(dir_ / "store.json.lock");
}

TEST_F(PrivateFile, ALinkInPlaceOfALockFileIsNeverFollowed) {
  // Planted links: one to nothing (opening it would create the file it
  // names), one to a file of the user's (locking it would hold it).
  fs::create_symlink(dir_ / "created", dir_ / "dangling.lock");
  test::put(dir_ / "mine", "keep");
  fs::create_symlink(dir_ / "mine", dir_ / "existing.lock");
  for (const char* name : {"dangling.lock", "existing.lock"}) {
    EXPECT_EQ(test::error_of([&] { FileLock::exclusive(dir_ / name); }),
              "a symbolic link, not a regular file")
        << name;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "created")));
  EXPECT_EQ(slurp(dir_ / "mine"), "keep");
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling.lock", "existing.lock", "mine"}));
}

TEST_F(PrivateFile, OnlyARegularFileServesAsALock) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.lock").c_str(), 0600), 0);
  EXPECT_EQ(test::error_of([&] { FileLock::exclusive(dir_ / "fifo.lock"); }), "not a regular file");
  fs::create_directory(dir_ / "dir.lock");
  EXPECT_EQ(test::error_of([&] { FileLock::exclusive(dir_ / "dir.lock"); }), "Is a directory");
}

// Rewriting a file with its own permissions ------------------------------------

// Sets the umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST_F(PrivateFile, ANewFileGetsThePermissionsTheUmaskLeaves) {
  for (const mode_t mask : {022u, 027u, 077u}) {
    const ScopedUmask umask(mask);
    const fs::path file = dir_ / ("settings-" + std::to_string(mask));
    rewrite_file(file, "{}\n");
    EXPECT_EQ(slurp(file), "{}\n");
    EXPECT_EQ(mode_of(file), 0666u & ~mask) << mask;
  }
}

TEST_F(PrivateFile, ARewriteKeepsTheFilesPermissions) {
  const ScopedUmask umask(077);
  const fs::path file = dir_ / "settings.json";
  for (const mode_t mode : {0644u, 0640u, 0600u, 0664u}) {
    test::put(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    std::ifstream reader(file, std::ios::binary);
    rewrite_file(file, "new");
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(mode_of(file), mode);
    // A new file in its place: a reader of the old one still has it whole.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(PrivateFile, AFileThatMayNotBeWrittenIsNotReplaced) {
  ::chmod(dir_.c_str(), 0777);
  const fs::path file = dir_ / "settings.json";
  test::put(file, "read only");
  ::chmod(file.c_str(), 0444);
  EXPECT_EQ(test::error_as_unprivileged([&] { rewrite_file(file, "new"); }), "Permission denied");
  EXPECT_EQ(slurp(file), "read only");
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(PrivateFile, RootRewritesAUsersFileAsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const fs::path file = dir_ / "settings.json";
  test::put(file, "old");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  rewrite_file(file, "new");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(slurp(file), "new");
}

TEST_F(PrivateFile, AWriteThatFailsPartWayKeepsTheOldFile) {
  const fs::path file = dir_ / "settings.json";
  test::put(file, "old and whole");
  ::chmod(file.c_str(), 0640);
  const std::string text(64 * 1024, 'x');
  EXPECT_EQ(test::error_under_file_size_limit(4096, [&] { rewrite_file(file, text); }),
            "File too large");
  EXPECT_EQ(slurp(file), "old and whole");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  // The same write without the limit goes through.
  EXPECT_EQ(test::error_under_file_size_limit(RLIM_INFINITY, [&] { rewrite_file(file, text); }), "");
  EXPECT_EQ(slurp(file), text);
}

TEST_F(PrivateFile, ALinkToAFileIsWrittenThroughAndStays) {
  fs::create_directory(dir_ / "shared");
  test::put(dir_ / "shared" / "settings.json", "old");
  ::chmod((dir_ / "shared" / "settings.json").c_str(), 0604);
  fs::create_symlink(fs::path("shared") / "settings.json", dir_ / "link.json");
  fs::create_symlink("link.json", dir_ / "link-to-link.json");
  rewrite_file(dir_ / "link.json", "new");
  EXPECT_EQ(slurp(dir_ / "shared" / "settings.json"), "new");
  rewrite_file(dir_ / "link-to-link.json", "newer");
  EXPECT_EQ(slurp(dir_ / "shared" / "settings.json"), "newer");
  EXPECT_EQ(mode_of(dir_ / "shared" / "settings.json"), 0604u);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-link.json"));
  EXPECT_EQ(names(), (std::vector<std::string>{"link-to-link.json", "link.json", "shared"}));
  EXPECT_EQ(test::names_in(dir_ / "shared"), std::vector<std::string>{"settings.json"});
}

TEST_F(PrivateFile, NothingIsCreatedThroughALinkToNothing) {
  fs::create_directory(dir_ / "home");
  const fs::path target = dir_ / "home" / ".bash_profile";
  fs::create_symlink(target, dir_ / "settings.json");
  EXPECT_EQ(test::error_of([&] { rewrite_file(dir_ / "settings.json", "{}"); }),
            "a link to " + target.string() + ", which does not exist");
  fs::create_symlink("settings.json", dir_ / "chain.json");
  EXPECT_EQ(test::error_of([&] { rewrite_file(dir_ / "chain.json", "{}"); }),
            "a link to settings.json, which does not exist");
  EXPECT_EQ(test::names_in(dir_ / "home"), std::vector<std::string>{});
  EXPECT_EQ(names(), (std::vector<std::string>{"chain.json", "home", "settings.json"}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "settings.json"));
}

TEST_F(PrivateFile, OnlyARegularFileIsRewritten) {
  fs::create_directory(dir_ / "dir.json");
  EXPECT_EQ(test::error_of([&] { rewrite_file(dir_ / "dir.json", "{}"); }), "Is a directory");
  fs::create_symlink("dir.json", dir_ / "link.json");
  EXPECT_EQ(test::error_of([&] { rewrite_file(dir_ / "link.json", "{}"); }), "Is a directory");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(test::error_of([&] { rewrite_file(dir_ / "fifo.json", "{}"); }), "not a regular file");
  EXPECT_EQ(test::error_of([&] { rewrite_file(dir_ / "missing" / "f.json", "{}"); }),
            "creating a file in " + (dir_ / "missing").string() + ": No such file or directory");
  EXPECT_EQ(names(), (std::vector<std::string>{"dir.json", "fifo.json", "link.json"}));
}

// Writing in place where a new file would not be the same file ----------------

struct stat stat_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(PrivateFile, AHardLinkedFileStaysOneFile) {
  const fs::path file = dir_ / "settings.json";
  const fs::path other = dir_ / "other-name.json";
  test::put(file, "old content, longer than the new");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_hard_link(file, other);
  const ino_t inode = stat_of(file).st_ino;
  rewrite_file(file, "new");
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(slurp(other), "new");
  rewrite_file(other, "newer, and longer than the old content");
  EXPECT_EQ(slurp(file), "newer, and longer than the old content");
  EXPECT_EQ(stat_of(file).st_ino, inode);
  EXPECT_EQ(stat_of(other).st_ino, inode);
  EXPECT_EQ(stat_of(file).st_nlink, 2u);
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(names(), (std::vector<std::string>{"other-name.json", "settings.json"}));
}

TEST_F(PrivateFile, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  // The user's own file in a folder that only root may change.
  const fs::path file = dir_ / "settings.json";
  test::put(file, "old");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  EXPECT_EQ(test::error_as_unprivileged([&] { rewrite_file(file, "new"); }), "");
  EXPECT_EQ(slurp(file), "new");
  // No file can be made there: the folder is named as the cause.
  EXPECT_EQ(test::error_as_unprivileged([&] { rewrite_file(dir_ / "new.json", "new"); }),
            "creating a file in " + dir_.string() + ": Permission denied");
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(stat_of(file).st_uid, ::geteuid() == 0 ? 65534u : ::geteuid());
}

TEST_F(PrivateFile, OwnerAndGroupAreKeptWhereANewFileCouldNotHaveThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the writer as another user";
  constexpr uid_t nobody = 65534;
  constexpr gid_t nogroup = 65534;
  constexpr gid_t users = 100;
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<gid_t> writer_groups;  // the writer is nobody:nogroup in these
    bool replaced;                     // a new file took the old one's place
  };
  const Case cases[] = {
      {"a group's file, written by a member", 0, users, 0664, {users}, false},
      {"another user's file that others may write", 0, 0, 0666, {}, false},
      {"the writer's own file of a group it is not in", nobody, 0, 0664, {}, false},
      {"the writer's own file of a group of its own", nobody, users, 0664, {users}, true},
      {"the writer's own file of its own group", nobody, nogroup, 0640, {}, true},
  };
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const fs::path file = dir_ / "settings.json";
  for (const Case& c : cases) {
    test::put(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const ino_t inode = stat_of(file).st_ino;
    EXPECT_EQ(test::error_as_user(nobody, nogroup, c.writer_groups,
                                  [&] { rewrite_file(file, "new"); }),
              "")
        << c.name;
    const struct stat st = stat_of(file);
    EXPECT_EQ(slurp(file), "new") << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
    EXPECT_EQ(st.st_gid, c.group) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_ino != inode, c.replaced) << c.name;
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"}) << c.name;
    fs::remove(file);
  }
}

TEST_F(PrivateFile, RootThatCannotGiveTheOwnerWritesInPlace) {
  // Root in a user namespace where the file's owner does not exist: the new
  // file could not be given to it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user, which only root can make";
  const fs::path file = dir_ / "settings.json";
  test::put(file, "old");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const std::string error = test::error_in_own_user_namespace([&] { rewrite_file(file, "new"); });
  if (error == test::no_user_namespace) GTEST_SKIP() << "this system gives no user namespace";
  EXPECT_EQ(error, "");
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(stat_of(file).st_uid, 65534u);
  EXPECT_EQ(stat_of(file).st_gid, 65534u);
  EXPECT_EQ(mode_of(file), 0666u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(PrivateFile, AFileMountedOnItsOwnIsWrittenInPlace) {
  // As a container gets a file of its host: the rename over a mount point
  // fails ("Device or resource busy"), the file itself takes the text.
  const fs::path host = dir_ / "host.json";
  const fs::path file = dir_ / "settings.json";
  test::put(host, "old");
  ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
  test::put(file, "under the mount");
  const std::string error =
      test::error_with_file_mounted(host, file, [&] { rewrite_file(file, "new"); });
  if (error == test::no_mount) GTEST_SKIP() << "this process may not mount";
  EXPECT_EQ(error, "");
  EXPECT_EQ(slurp(host), "new");
  EXPECT_EQ(mode_of(host), 0640u);
  EXPECT_EQ(slurp(file), "under the mount");
  EXPECT_EQ(names(), (std::vector<std::string>{"host.json", "settings.json"}));
}

TEST_F(PrivateFile, AWriteInPlaceThatFindsNoRoomLeavesTheFileAsItWas) {
  // The room for the longer text is taken before a byte changes.
  const fs::path file = dir_ / "settings.json";
  test::put(file, "old and whole");
  fs::create_hard_link(file, dir_ / "link.json");
  const std::string text(64 * 1024, 'x');
  EXPECT_EQ(test::error_under_file_size_limit(4096, [&] { rewrite_file(file, text); }),
            "File too large");
  EXPECT_EQ(slurp(file), "old and whole");
  EXPECT_EQ(fs::file_size(file), 13u);
  EXPECT_EQ(test::error_under_file_size_limit(RLIM_INFINITY, [&] { rewrite_file(file, text); }), "");
  EXPECT_TRUE(slurp(dir_ / "link.json") == text) << "the other link keeps the old content";
}

TEST_F(PrivateFile, AWriteInPlacePastTheSizeLimitLeavesALargerFileAsItWas) {
  // The limit stops a write at its offset, whatever the file's size: a
  // shorter text that still ends past the limit is refused before a byte
  // changes.
  const fs::path file = dir_ / "settings.json";
  const std::string old(16 * 1024, 'o');
  test::put(file, old);
  fs::create_hard_link(file, dir_ / "link.json");
  const std::string text(8 * 1024, 'x');
  EXPECT_EQ(test::error_under_file_size_limit(4096, [&] { rewrite_file(file, text); }),
            "File too large");
  EXPECT_TRUE(slurp(file) == old);
  EXPECT_EQ(test::error_under_file_size_limit(4096, [&] { rewrite_file(file, "short"); }), "");
  EXPECT_EQ(slurp(dir_ / "link.json"), "short");
}

// The value of the extended attribute `name`, or none.
std::optional<std::string> attribute(const fs::path& file, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

// A POSIX access list as the kernel keeps it in "system.posix_acl_access":
// entries of tag, permissions and ID, in the order of their tags.
std::string access_list(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>
                            entries) {
  std::string bytes;
  const auto add = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  add(2, 4);  // the format's version
  for (const auto& [tag, permissions, id] : entries) {
    add(tag, 2);
    add(permissions, 2);
    add(id, 4);
  }
  return bytes;
}

TEST_F(PrivateFile, AnAccessListAndOtherAttributesAreKept) {
  // Shared with nobody through the access list, and closed to the owning
  // group, which the mode (0660, the mask's bits) does not say.
  constexpr std::uint32_t none = 0xffffffff;
  constexpr std::uint16_t user_obj = 0x01, user = 0x02, group_obj = 0x04, mask = 0x10,
                          other = 0x20;
  const std::string shared_with_nobody = access_list(
      {{user_obj, 6, none}, {user, 6, 65534}, {group_obj, 0, none}, {mask, 6, none},
       {other, 0, none}});
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> attributes;
  };
  const Case cases[] = {
      {"an access list", {{"system.posix_acl_access", shared_with_nobody}}},
      {"a user attribute", {{"user.origin", "team settings"}}},
      {"both", {{"system.posix_acl_access", shared_with_nobody}, {"user.origin", "team"}}},
  };
  const fs::path file = dir_ / "settings.json";
  for (const Case& c : cases) {
    test::put(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    for (const auto& [name, value] : c.attributes) {
      if (::setxattr(file.c_str(), name, value.data(), value.size(), 0) != 0) {
        GTEST_SKIP() << "the file system of " << dir_ << " refuses " << name << ": "
                     << std::strerror(errno);
      }
    }
    const ino_t inode = stat_of(file).st_ino;
    rewrite_file(file, "new, and longer than the old");
    EXPECT_EQ(slurp(file), "new, and longer than the old") << c.name;
    for (const auto& [name, value] : c.attributes) {
      EXPECT_EQ(attribute(file, name), value) << c.name << ": " << name;
    }
    EXPECT_EQ(mode_of(file), 0660u) << c.name;
    EXPECT_EQ(stat_of(file).st_ino, inode) << c.name;
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"}) << c.name;
    fs::remove(file);
  }
}

// Records what a write in place leaves in the file at each of its steps.
struct InPlaceSteps {
  static inline fs::path file;
  static inline std::vector<std::string> seen;
  static void record(private_file_hooks::InPlaceStep) { seen.push_back(test::slurp(file)); }
};

TEST_F(PrivateFile, AWriteInPlaceCutShortLeavesNoNulBytes) {
  // Whatever step it stops at, the file holds old and new text only.
  const fs::path file = dir_ / "settings.json";
  test::put(file, "old text");
  fs::create_hard_link(file, dir_ / "link.json");
  InPlaceSteps::file = file;
  InPlaceSteps::seen.clear();
  private_file_hooks::in_place_step = InPlaceSteps::record;
  rewrite_file(file, "a new text, longer than the old");
  rewrite_file(file, "short");
  private_file_hooks::in_place_step = nullptr;
  EXPECT_EQ(InPlaceSteps::seen, (std::vector<std::string>{
                                    "old text",                         // room reserved
                                    "a new text, longer than the old",  // written
                                    "a new text, longer than the old",  // room (none needed)
                                    "short text, longer than the old",  // written, not cut
                                }));
  EXPECT_EQ(slurp(file), "short");
}

// Another thread ends the program (its fatal end) while a rewrite has its
// temporary file made and nothing written yet.
void fatal_end_on_another_thread() {
  std::set_terminate(end_on_fatal_error);
  std::thread([] { std::terminate(); }).join();
}

// Runs `body` in a child process of its own (forked here, so that it sees
// this test's folder): its exit status and what it wrote to standard error.
std::pair<int, std::string> status_and_errors_in_child(const std::function<void()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return {-1, "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    body();
    std::_Exit(0);
  }
  ::close(ends[1]);
  std::string errors;
  char buffer[512];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) errors.append(buffer, got);
  ::close(ends[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return {-1, "no child"};
  return {status, errors};
}

TEST_F(PrivateFile, AFatalEndDuringARewriteLeavesTheOldFileAndNoTemporary) {
  const fs::path file = dir_ / "credentials.json";
  const fs::path linked = dir_ / "linked.json";
  const struct {
    const char* name;
    std::function<void()> rewrite;
  } rewrites[] = {
      {"a private file", [&] { write_private_file(file, "new"); }},
      {"a probe", [&] { probe_private_file(file); }},
      {"a file kept what it is", [&] { rewrite_file(file, "new"); }},
      {"through a link", [&] { rewrite_file(linked, "new"); }},
  };
  test::put(file, "old");
  fs::create_symlink("credentials.json", linked);
  private_file_hooks::temp_file_made = fatal_end_on_another_thread;
  for (const auto& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.name);
    const auto [status, errors] = status_and_errors_in_child(rewrite.rewrite);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == fatal_exit_code) << status;
    EXPECT_EQ(errors, "morvanta: fatal error\n");
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"credentials.json", "linked.json"}));
  }
  private_file_hooks::temp_file_made = nullptr;
}

// The lock of a file itself ----------------------------------------------------

// Whether another open file description could take the exclusive lock of
// the file at `path` now.
bool lockable_now(const fs::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_GE(fd.get(), 0) << path;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
  EXPECT_EQ(errno, EWOULDBLOCK);
  return false;
}

// Tells a test when a lock's wait begins.
struct LockWaits {
  static inline std::promise<void>* begun = nullptr;
  static void record() {
    if (begun) std::exchange(begun, nullptr)->set_value();
  }
};

TEST_F(PrivateFile, TheLockOfAFileIsTheFileItselfThroughEveryLink) {
  const fs::path file = dir_ / "settings.json";
  test::put(file, "{}");
  fs::create_hard_link(file, dir_ / "hard.json");
  fs::create_symlink("settings.json", dir_ / "soft.json");
  {
    const std::optional<FileLock> lock = FileLock::of_file(dir_ / "soft.json",
                                                           FileLock::Sharing::exclusive);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lockable_now(file));
    EXPECT_FALSE(lockable_now(dir_ / "hard.json"));
  }
  EXPECT_TRUE(lockable_now(file));
  {
    // Readers share it.
    const auto first = FileLock::of_file(file, FileLock::Sharing::shared);
    const auto second = FileLock::of_file(dir_ / "hard.json", FileLock::Sharing::shared);
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(lockable_now(file));
  }
  // Nothing is made, and nothing but a regular file is locked.
  EXPECT_EQ(FileLock::of_file(dir_ / "missing.json", FileLock::Sharing::exclusive), std::nullopt);
  EXPECT_EQ(names(), (std::vector<std::string>{"hard.json", "settings.json", "soft.json"}));
  fs::create_directory(dir_ / "dir.json");
  EXPECT_EQ(test::error_of([&] { FileLock::of_file(dir_ / "dir.json", FileLock::Sharing::shared); }),
            "Is a directory");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(
      test::error_of([&] { FileLock::of_file(dir_ / "fifo.json", FileLock::Sharing::shared); }),
      "not a regular file");
}

TEST_F(PrivateFile, AWaitingLockTakesTheFileRenamedOverTheOneItWaitedFor) {
  const fs::path file = dir_ / "settings.json";
  test::put(file, "first");
  std::optional<FileLock> held = FileLock::of_file(file, FileLock::Sharing::exclusive);
  ASSERT_TRUE(held);
  std::promise<void> begun;
  LockWaits::begun = &begun;
  private_file_hooks::lock_wait_begins = LockWaits::record;
  std::promise<void> release;
  std::thread waiter([&] {
    const std::optional<FileLock> lock = FileLock::of_file(file, FileLock::Sharing::exclusive);
    EXPECT_TRUE(lock);
    // The lock it holds is that of the file now at the path.
    EXPECT_FALSE(lockable_now(file));
    EXPECT_EQ(release.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "never let go";
  });
  // Bounded: a wait that never ends fails the test, and the waiter goes on.
  EXPECT_EQ(begun.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the lock's wait never began";
  private_file_hooks::lock_wait_begins = nullptr;
  // The holder replaces the file, as a rewrite by rename does, and lets go.
  test::put(dir_ / "next.json", "second");
  fs::rename(dir_ / "next.json", file);
  held.reset();
  release.set_value();
  waiter.join();
  EXPECT_TRUE(lockable_now(file));
}

}  // namespace
}  // namespace morvanta
