// Whole-file rewrites when memory runs out. A program of its own: it
// replaces operator new, which a count makes fail from the N-th allocation
// of a rewrite on.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/private_file.hpp"
#include "testutil/files.hpp"
#include "testutil/failing_new.hpp"
#include "testutil/temp_dir.hpp"

namespace {

// Allocations counted while a test arms the count; from the `fail_from`-th
// on they fail.
bool armed = false;
long allocations = 0;
long fail_from = -1;

}  // namespace

bool morvanta::test::new_fails() noexcept { return armed && allocations++ >= fail_from && fail_from >= 0; }


namespace morvanta {
namespace {

namespace fs = std::filesystem;

// How a rewrite ends with all the memory it wants.
enum class Ends {
  rewritten,  // the file has the new text
  unchanged,  // it succeeds and leaves the folder as it was
  refused,    // it fails with an Error and leaves the folder as it was
};

// A folder as a rewrite finds it, and the rewrite of the file kFile in it
// (directly or through a link); both are given the folder.
struct Rewrite {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  std::function<void(const fs::path&)> run;
  Ends ends = Ends::rewritten;
};

void PrintTo(const Rewrite& rewrite, std::ostream* out) { *out << rewrite.name; }

constexpr const char* kOld = "{\n  \"token\": \"old\"\n}\n";
constexpr const char* kNew = "{\n  \"token\": \"new, and longer than the old one\"\n}\n";

constexpr const char* kFile = "credentials.json";

void old_file(const fs::path& dir) { test::put(dir / kFile, kOld); }

const Rewrite kRewrites[] = {
    {"PrivateFile", old_file,
     [](const fs::path& dir) { write_private_file(dir / kFile, kNew); }},
    {"FirstPrivateFile", [](const fs::path&) {},
     [](const fs::path& dir) { write_private_file(dir / kFile, kNew); }},
    {"ProbeOfAPrivateFile", old_file,
     [](const fs::path& dir) { probe_private_file(dir / kFile); }, Ends::unchanged},
    // The rename fails, on a directory in the file's place: the temporary
    // file is made, filled and removed again.
    {"PrivateFileOverADirectory",
     [](const fs::path& dir) { fs::create_directories(dir / kFile / "inside"); },
     [](const fs::path& dir) { write_private_file(dir / kFile, kNew); }, Ends::refused},
    {"Settings", old_file,
     [](const fs::path& dir) { rewrite_file(dir / kFile, kNew); }},
    {"NewSettings", [](const fs::path&) {},
     [](const fs::path& dir) { rewrite_file(dir / kFile, kNew); }},
    {"SettingsThroughALink",
     [](const fs::path& dir) {
       old_file(dir);
       fs::create_symlink(kFile, dir / "link.json");
     },
     [](const fs::path& dir) { rewrite_file(dir / "link.json", kNew); }},
    {"SettingsWithAnotherLink",
     [](const fs::path& dir) {
       old_file(dir);
       fs::create_hard_link(dir / kFile, dir / "other.json");
     },
     [](const fs::path& dir) { rewrite_file(dir / kFile, kNew); }},
};

// How a rewrite in a child process ended: its exit status. (A sanitizer's
// report ends the process with 1.)
enum Ended { returned = 10, out_of_memory = 11, error = 12 };

// Runs the rewrite with the count armed: how it ended.
Ended run_counted(const Rewrite& rewrite, const fs::path& dir, long fail) {
  allocations = 0;
  fail_from = fail;
  armed = true;
  Ended ended = returned;
  try {
    rewrite.run(dir);
  } catch (const std::bad_alloc&) {
    ended = out_of_memory;
  } catch (const Error&) {
    ended = error;
  }
  armed = false;
  fail_from = -1;
  return ended;
}

// The content of `file`, none when there is no such file.
std::optional<std::string> content_of(const fs::path& file) {
  const fs::file_status status = fs::symlink_status(file);
  if (!fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) return "(a directory)";
  return test::slurp(file);
}

// The outcomes of one sweep.
struct Counts {
  long ended_as_meant = 0;  // as with all the memory it wants (Ends)
  long left_as_found = 0;   // out of memory, the folder as it was
  long file_left = 0;       // a file left in the folder that was not there
  long file_changed = 0;    // out of memory, or an error, with the file not as it was
  long crashed = 0;         // ended by a signal or a sanitizer's report
  long other = 0;           // ended otherwise

  std::string summary(long last) const {
    return "N from 0 to " + std::to_string(last) + ": " + std::to_string(ended_as_meant) +
           " ended as with memory enough, " + std::to_string(left_as_found) +
           " out of memory with the folder as it was, " + std::to_string(file_left) + " left a file, " +
           std::to_string(file_changed) + " changed the file, " + std::to_string(crashed) + " crashed, " +
           std::to_string(other) + " other";
  }
};

class ShortOfMemory : public ::testing::TestWithParam<Rewrite> {};

// For each N from the first allocation of the rewrite to one past its last,
// every allocation from the N-th on fails, in a process of its own: the
// rewrite either ends as it would with memory enough, or throws
// std::bad_alloc with the old file as it was, byte for byte, and no other
// file in the folder; never a crash.
TEST_P(ShortOfMemory, ARewriteEndsAsMeantOrLeavesTheFolderAsItWas) {
  const Rewrite& rewrite = GetParam();
  const Ended meant = rewrite.ends == Ends::refused ? error : returned;
  long total = 0;
  {
    const test::TempDir temp;
    rewrite.prepare(temp.path());
    ASSERT_EQ(run_counted(rewrite, temp.path(), -1), meant);
    total = allocations;
  }
  ASSERT_GT(total, 0);
  Counts counts;
  for (long n = 0; n <= total; ++n) {
    SCOPED_TRACE("failing from allocation " + std::to_string(n) + " of " + std::to_string(total));
    const test::TempDir temp;
    const fs::path& dir = temp.path();
    rewrite.prepare(dir);
    const std::vector<std::string> names_before = test::names_in(dir);
    const std::optional<std::string> before = content_of(dir / kFile);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) std::_Exit(run_counted(rewrite, dir, n));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::vector<std::string> names_after = test::names_in(dir);
    const std::optional<std::string> after = content_of(dir / kFile);
    // The names a rewrite leaves: the file is there, new or not.
    std::vector<std::string> names_rewritten = names_before;
    if (!before) {
      names_rewritten.push_back(kFile);
      std::sort(names_rewritten.begin(), names_rewritten.end());
    }
    const bool rewritten = WIFEXITED(status) && WEXITSTATUS(status) == returned &&
                           rewrite.ends == Ends::rewritten;
    if (WIFSIGNALED(status)) {
      ++counts.crashed;
      ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
    } else if (const int code = WEXITSTATUS(status); code < returned || code > error) {
      ++counts.crashed;
      ADD_FAILURE() << "ended with exit status " << code;
    } else if (names_after != (rewritten ? names_rewritten : names_before)) {
      ++counts.file_left;
      ADD_FAILURE() << "left in the folder: " << ::testing::PrintToString(names_after);
    } else if (after != (rewritten ? std::optional<std::string>(kNew) : before)) {
      ++counts.file_changed;
      ADD_FAILURE() << "ended with " << WEXITSTATUS(status) << " and the file "
                    << ::testing::PrintToString(after);
    } else if (WEXITSTATUS(status) == meant) {
      ++counts.ended_as_meant;
    } else if (WEXITSTATUS(status) == out_of_memory) {
      ++counts.left_as_found;
    } else {
      ++counts.other;
      ADD_FAILURE() << "ended with " << WEXITSTATUS(status);
    }
  }
  const std::string summary = counts.summary(total);
  RecordProperty("sweep", summary);
  EXPECT_EQ(counts.ended_as_meant + counts.left_as_found, total + 1) << summary;
  // The last N is past every allocation: nothing fails.
  EXPECT_GE(counts.ended_as_meant, 1) << summary;
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ShortOfMemory, ::testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvanta
