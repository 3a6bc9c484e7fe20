/*
 * Exercises the settings file on a real directory tree, from finding and decoding it to its exact
 * text and how it is written back. TempTree supplies the directory and plain file helpers, and its
 * put writes raw text so that the tests don't depend on the writer under test. ListenSettingsTest
 * adds captured output and runs the whole of listen_settings. The last test makes two saves
 * overlap through hooks in the file layer, with HeldSave passing signals between the threads.
 */
#include "client/project_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/private_file_hooks.hpp"
#include "testutil/files.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Works below a fresh directory per test. The helpers go through plain streams, so what they see
// is the bytes on disk and not the code's own reading of them.
class TempTree : public testing::Test {
 protected:
  void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed and flushed by the end of this statement.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Gives the message of a failed read, or "(read)" when the file decodes, so that a test can
  // compare either outcome as text.
  std::string read_error(const fs::path& path) {
    try {
      read_project_file(path);
    } catch (const Error& e) {
      return e.what();
    }
    return "(read)";
  }
  // Must stay ahead of root_, which is set from it.
  const test::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(TempTree, FindsTheNearestFileUpwards) {
  const fs::path deep = root_ / "a" / "b" / "c";
  fs::create_directories(deep);
  EXPECT_EQ(find_project_file(deep), std::nullopt);  // nothing up to / (the tmp dir holds none)
  put(root_ / ".morvanta.json", "{}");
  EXPECT_EQ(find_project_file(deep), root_ / ".morvanta.json");
  put(root_ / "a" / "b" / ".morvanta.json", "{}");
  EXPECT_EQ(find_project_file(deep), root_ / "a" / "b" / ".morvanta.json");
  // The search goes upwards only: from "a", the file further down in a/b is not seen.
  EXPECT_EQ(find_project_file(root_ / "a"), root_ / ".morvanta.json");
}

TEST_F(TempTree, PassesOverADirectoryOfThatName) {
  // The directory lies nearer than the file, so the test fails if the search stops at the name
  // without looking at the type.
  fs::create_directories(root_ / "a" / ".morvanta.json");
  put(root_ / ".morvanta.json", "{}");
  EXPECT_EQ(find_project_file(root_ / "a"), root_ / ".morvanta.json");
}

TEST_F(TempTree, FollowsLinksToFilesButNotDanglingOnes) {
  put(root_ / "real.json", "{}");
  fs::create_directories(root_ / "a" / "b");
  fs::create_symlink(root_ / "real.json", root_ / "a" / ".morvanta.json");
  fs::create_symlink(root_ / "missing.json", root_ / "a" / "b" / ".morvanta.json");
  // The dangling link in b is passed over. The result is the path of the link in a and not that of
  // real.json, so a later write goes through the link.
  EXPECT_EQ(find_project_file(root_ / "a" / "b"), root_ / "a" / ".morvanta.json");
}

TEST_F(TempTree, ReadsWhatTheFileHolds) {
  put(root_ / "f.json",
      R"({"environment": "prod", "extra": {"x": [1]}, "project": "Shop",
          "forward": [{"url": "3000", "sources": ["stripe"], "event_types": ["a", "b"], "y": null},
                      {"url": "localhost:8080/hooks"}]})");
  // "extra" and "y" are unknown keys and are skipped, the keys may come in another order than the
  // writer's, and the second target's missing lists read as empty.
  const ProjectFile f = read_project_file(root_ / "f.json");
  EXPECT_EQ(f.project, "Shop");
  EXPECT_EQ(f.environment, "prod");
  ASSERT_EQ(f.forward.size(), 2u);
  EXPECT_EQ(f.forward[0], (ForwardSpec{"3000", {"stripe"}, {"a", "b"}}));
  EXPECT_EQ(f.forward[1], (ForwardSpec{"localhost:8080/hooks", {}, {}}));
}

TEST_F(TempTree, ReadsTheArrayForms) {
  // The array form goes by position, in the order the keys are described. Trailing lists may be
  // left out, but to give event types an empty source list has to hold its place, as in ["5000",
  // [], ["t"]].
  put(root_ / "f.json", R"([null, "prod", [["3000"], ["4000", ["s"]], ["5000", [], ["t"]]]])");
  const ProjectFile f = read_project_file(root_ / "f.json");
  EXPECT_EQ(f.project, std::nullopt);
  EXPECT_EQ(f.environment, "prod");
  EXPECT_EQ(f.forward, (std::vector<ForwardSpec>{{"3000", {}, {}}, {"4000", {"s"}, {}}, {"5000", {}, {"t"}}}));
}

TEST_F(TempTree, OnlyForwardReadsWithoutProjectOrEnvironment) {
  put(root_ / "f.json", R"({"forward": [], "project": null})");
  const ProjectFile f = read_project_file(root_ / "f.json");
  // A null project reads the same as a missing one, so the result equals a ProjectFile that nobody
  // touched.
  EXPECT_EQ(f, ProjectFile{});
}

struct BadFile {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  std::string name;
  std::string text;
  std::string message;  // after "{path} is not valid: "
};

// Takes WithParamInterface and not TestWithParam, since the latter brings its own testing::Test
// and TempTree already has one.
class InvalidProjectFile : public TempTree, public testing::WithParamInterface<BadFile> {};

TEST_P(InvalidProjectFile, NamesTheFileAndTheReadersPosition) {
  const fs::path path = root_ / ".morvanta.json";
  put(path, GetParam().text);
  EXPECT_EQ(read_error(path), path.string() + " is not valid: " + GetParam().message);
  EXPECT_EQ(get(path), GetParam().text);  // left as it was
}

// Columns count from 1 and point at the place where the reader gave up. {"project": "p"} is 16
// characters long, and the missing `forward` is known only at the closing brace, so column 16. A
// repeated key is refused right after its second name: 15 characters up to the comma, a space, and
// the 9 of "forward" make 25. A target given as plain text is refused, although the array ["3000"]
// would do.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidProjectFile,
    testing::Values(
        BadFile{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        BadFile{"NoForward", "{\"project\": \"p\"}", "missing field `forward` at line 1 column 16"},
        BadFile{"NoUrl", "{\"forward\": [{\"sources\": []}]}", "missing field `url` at line 1 column 28"},
        BadFile{"NullSources", "{\"forward\": [{\"url\": \"3000\", \"sources\": null}]}",
                "invalid type: null, expected a sequence at line 1 column 44"},
        BadFile{"RepeatedKey", "{\"forward\": [], \"forward\": []}",
                "duplicate field `forward` at line 1 column 25"},
        BadFile{"WrongType", "{\"forward\": [{\"url\": 3000}]}",
                "invalid type: integer `3000`, expected a string at line 1 column 25"},
        BadFile{"TrailingText", "{\"forward\": []}\n}", "trailing characters at line 2 column 1"},
        BadFile{"TargetAsText", "{\"forward\": [\"3000\"]}",
                "invalid type: string \"3000\", expected struct Spec at line 1 column 19"},
        BadFile{"ShortTargetArray", "{\"forward\": [[]]}",
                "invalid length 0, expected struct Spec with 3 elements at line 1 column 15"},
        BadFile{"ShortArray", "[null, null]", "invalid length 2, expected struct ProjectFile with 3 elements at line 1 column 12"},
        BadFile{"NotARecord", "\"x\"", "invalid type: string \"x\", expected struct ProjectFile at line 1 column 3"}),
    [](const auto& info) { return info.param.name; });

// Both failures come before any decoding, so the message says "reading" and carries the system's
// reason, not "is not valid".
TEST_F(TempTree, AFileThatCannotBeReadSaysSo) {
  EXPECT_EQ(read_error(root_ / "none.json"),
            "reading " + (root_ / "none.json").string() + ": No such file or directory");
  fs::create_directories(root_ / "dir.json");
  EXPECT_EQ(read_error(root_ / "dir.json"),
            "reading " + (root_ / "dir.json").string() + ": Is a directory");
}

TEST(ProjectFileText, TenLinesForOneTargetWithOneSource) {
  ProjectFile f;
  // The source list is written and the empty event type list leaves no key behind, nor do the
  // unset project and environment.
  f.forward.push_back(ForwardSpec{"3000", {"stripe"}, {}});
  EXPECT_EQ(project_file_text(f),
            "{\n"
            "  \"forward\": [\n"
            "    {\n"
            "      \"url\": \"3000\",\n"
            "      \"sources\": [\n"
            "        \"stripe\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(ProjectFileText, EverythingInOrderAndEscaped) {
  // The quotes and the tab must be escaped in the JSON, which the expected text shows with the
  // backslashes doubled for C++.
  ProjectFile f{"Shop \"main\"", "prod",
                {ForwardSpec{"http://localhost:3000/hooks", {}, {"charge.succeeded", "a\tb"}}, ForwardSpec{"4000", {}, {}}}};
  EXPECT_EQ(project_file_text(f),
            "{\n"
            "  \"project\": \"Shop \\\"main\\\"\",\n"
            "  \"environment\": \"prod\",\n"
            "  \"forward\": [\n"
            "    {\n"
            "      \"url\": \"http://localhost:3000/hooks\",\n"
            "      \"event_types\": [\n"
            "        \"charge.succeeded\",\n"
            "        \"a\\tb\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"url\": \"4000\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // With nothing set, `forward` still stands as [], which the reader needs.
  EXPECT_EQ(project_file_text(ProjectFile{}), "{\n  \"forward\": []\n}\n");
}

TEST_F(TempTree, WritesAndReadsBackTheSame) {
  // The repeated source "a" has to survive: lists are kept as they are, with neither sorting nor
  // removal of duplicates.
  ProjectFile f{"Shop", std::nullopt, {ForwardSpec{"3000", {"a", "a"}, {"x"}}}};
  write_project_file(f, root_ / "f.json");
  EXPECT_EQ(get(root_ / "f.json"), project_file_text(f));
  EXPECT_EQ(read_project_file(root_ / "f.json"), f);
}

TEST_F(TempTree, UnknownKeysAreNotWrittenBack) {
  put(root_ / "f.json", R"({"forward": [{"url": "3000", "note": 1}], "colour": "red"})");
  // Decoding keeps only what ProjectFile has fields for, so "note" and "colour" are lost as soon
  // as the file is written again.
  write_project_file(read_project_file(root_ / "f.json"), root_ / "f.json");
  EXPECT_EQ(get(root_ / "f.json"), "{\n  \"forward\": [\n    {\n      \"url\": \"3000\"\n    }\n  ]\n}\n");
}

TEST_F(TempTree, AFailedWriteNamesThePath) {
  // The parent is not created on demand. The error names the file first, then the folder that
  // refused it, then the system's reason.
  const fs::path path = root_ / "missing" / ".morvanta.json";
  try {
    write_project_file(ProjectFile{}, path);
    FAIL() << "wrote";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "writing " + path.string() + ": creating a file in " +
                                         path.parent_path().string() +
                                         ": No such file or directory");
  }
}

TEST_F(TempTree, AWriteThatFailsPartWayKeepsTheSavedTargets) {
  // A file size limit stops the write part-way, as a full disk or a quota
  // would.
  const fs::path path = root_ / ".morvanta.json";
  const ProjectFile saved{std::nullopt, std::nullopt, {ForwardSpec{"3000", {"stripe"}, {}}}};
  write_project_file(saved, path);
  ProjectFile next;
  for (int i = 0; i < 1000; ++i) next.forward.push_back(ForwardSpec{std::to_string(4000 + i), {}, {}});
  // Makes sure that the limit really cuts the write. A target of this form takes 33 bytes, so 1000
  // of them come to about 33,000, well past 8192.
  ASSERT_GT(project_file_text(next).size(), 8192u);
  EXPECT_EQ(test::error_under_file_size_limit(8192, [&] { write_project_file(next, path); }),
            "writing " + path.string() + ": File too large");
  // The old targets still read back, and the listing below shows that the half-written text was
  // cleared away and not left beside the file.
  EXPECT_EQ(read_project_file(path), saved);
  EXPECT_EQ(test::names_in(root_), std::vector<std::string>{".morvanta.json"});
}

TEST_F(TempTree, ALinkToASettingsFileIsWrittenThroughAndStays) {
  put(root_ / "shared" / "settings.json", R"({"forward": [{"url": "3000"}]})");
  fs::create_symlink(root_ / "shared" / "settings.json", root_ / ".morvanta.json");
  const ProjectFile next{"Shop", std::nullopt, {ForwardSpec{"4000", {}, {}}}};
  // Writing to the link's path must change settings.json. Renaming a new file over the path would
  // replace the link and leave the shared file with its old text.
  write_project_file(next, root_ / ".morvanta.json");
  EXPECT_TRUE(fs::is_symlink(root_ / ".morvanta.json"));
  EXPECT_EQ(get(root_ / "shared" / "settings.json"), project_file_text(next));
}

TEST_F(TempTree, AHardLinkedSettingsFileStaysOneFile) {
  // One settings file shared by two working directories.
  put(root_ / "a" / ".morvanta.json", R"({"forward": [{"url": "3000"}]})");
  fs::create_directories(root_ / "b");
  fs::create_hard_link(root_ / "a" / ".morvanta.json", root_ / "b" / ".morvanta.json");
  const ProjectFile next{"Shop", std::nullopt, {ForwardSpec{"4000", {}, {}}}};
  // Written through one name and read through both. A new file renamed over b's name would leave
  // a's with port 3000 and fail the equivalence check below.
  write_project_file(next, root_ / "b" / ".morvanta.json");
  EXPECT_EQ(read_project_file(root_ / "a" / ".morvanta.json"), next);
  EXPECT_EQ(read_project_file(root_ / "b" / ".morvanta.json"), next);
  EXPECT_TRUE(fs::equivalent(root_ / "a" / ".morvanta.json", root_ / "b" / ".morvanta.json"));
}

TEST_F(TempTree, InAFolderThatTakesNoNewFileTheFileIsWrittenAndTheFolderBlamed) {
  // The writer is the user the files belong to; the folder is root's (or,
  // when the tests do not run as root, one that its owner made read-only).
  const fs::path path = root_ / ".morvanta.json";
  const ProjectFile next{std::nullopt, std::nullopt, {ForwardSpec{"4000", {}, {}}}};
  struct Case {
    const char* name;
    std::optional<mode_t> file_mode;  // none: no file
    // Empty means that the write must succeed.
    std::string error;
  };
  const Case cases[] = {
      {"a writable file", 0644, ""},
      {"a read-only file", 0444, "writing " + path.string() + ": Permission denied"},
      {"no file", std::nullopt,
       "writing " + path.string() + ": creating a file in " + root_.string() +
           ": Permission denied"},
  };
  for (const Case& c : cases) {
    // The round before left the folder closed, so it is opened again before the old file can be
    // removed and a new one made.
    fs::permissions(root_, fs::perms::owner_all);
    fs::remove(path);
    if (c.file_mode) {
      put(path, R"({"forward": [{"url": "3000"}]})");
      // As root the test would own the file, so it is handed to another user, whose rights are
      // then what the mode decides.
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(path.c_str(), *c.file_mode), 0);
    }
    // Comes last, because the steps above still need to create a file in the folder.
    ASSERT_EQ(::chmod(root_.c_str(), 0555), 0);
    EXPECT_EQ(test::error_as_unprivileged([&] { write_project_file(next, path); }), c.error)
        << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(read_project_file(path), next) << c.name;
    }
  }
  // Opens the folder again for the listing and the cleanup. The last round had no file, so an
  // empty folder shows that the refused write left nothing behind.
  fs::permissions(root_, fs::perms::owner_all);
  EXPECT_EQ(test::names_in(root_), std::vector<std::string>{});
}

TEST(ProjectFileChanged, ComparesEveryField) {
  const ProjectFile base{"Shop", "prod", {ForwardSpec{"3000", {"s"}, {"t"}}}};
  EXPECT_TRUE(project_file_changed(std::nullopt, base));
  EXPECT_FALSE(project_file_changed(base, base));
  // Changes one field in a copy of base and compares the two, so a true result can come from that
  // field alone.
  auto with = [&](auto change) {
    ProjectFile f = base;
    change(f);
    return project_file_changed(base, f);
  };
  EXPECT_TRUE(with([](ProjectFile& f) { f.project.reset(); }));
  // Case counts: "shop" and "Shop" are different projects here.
  EXPECT_TRUE(with([](ProjectFile& f) { f.project = "shop"; }));
  EXPECT_TRUE(with([](ProjectFile& f) { f.environment.reset(); }));
  EXPECT_TRUE(with([](ProjectFile& f) { f.forward.push_back(ForwardSpec{"3000", {}, {}}); }));
  EXPECT_TRUE(with([](ProjectFile& f) { f.forward[0].url = "3001"; }));
  // A second "s" is a change too, since lists are compared item by item and not as sets.
  EXPECT_TRUE(with([](ProjectFile& f) { f.forward[0].sources.push_back("s"); }));
  EXPECT_TRUE(with([](ProjectFile& f) { f.forward[0].event_types.clear(); }));
}

// listen's use of the file -------------------------------------------------

class ListenSettingsTest : public TempTree {
 protected:
  ListenSettings run(const ListenOptions& o, const fs::path& dir) {
    // Cleared first, so out_ holds the message of the latest run alone.
    out_.str("");
    return listen_settings(dir, o, out_);
  }
  // The text "(no error)" stands for success, so an expected error that doesn't come shows up as a
  // plain mismatch.
  std::string error_of(const ListenOptions& o, const fs::path& dir) {
    try {
      run(o, dir);
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  }
  std::ostringstream out_;
};

TEST_F(ListenSettingsTest, ForwardTwiceWritesOnce) {
  ListenOptions o;
  o.forward = {"3000"};
  ListenSettings s = run(o, root_);
  const fs::path file = root_ / ".morvanta.json";
  EXPECT_EQ(out_.str(), "Saved the targets in " + file.string() + ".\n");
  EXPECT_EQ(get(file), "{\n  \"forward\": [\n    {\n      \"url\": \"3000\"\n    }\n  ]\n}\n");
  EXPECT_EQ(s.environment, "dev");
  EXPECT_EQ(s.project, std::nullopt);
  const auto before = fs::last_write_time(file);
  // The same targets give an equal ProjectFile, so the second run neither prints nor writes. The
  // unchanged modification time shows that the file was not rewritten with the same text either.
  run(o, root_);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(ListenSettingsTest, WithoutForwardTheSavedTargetsAreUsedAndNothingIsWritten) {
  const std::string text = R"({"project": "Shop", "environment": "prod", "forward": [{"url": "3000"}]})";
  put(root_ / ".morvanta.json", text);
  fs::create_directories(root_ / "sub");
  ListenOptions o;
  o.project = "Other";
  o.environment = "staging";
  // --source fills the lists of --forward values. With none given it has no effect on the saved
  // targets, as the empty source list below shows.
  o.sources = {"ignored"};
  ListenSettings s = run(o, root_ / "sub");
  EXPECT_EQ(s.forward, (std::vector<ForwardSpec>{{"3000", {}, {}}}));
  EXPECT_EQ(s.project, "Other");
  EXPECT_EQ(s.environment, "staging");
  EXPECT_EQ(out_.str(), "");
  // The project and environment from the command line apply to this run alone. Without --forward
  // they are not saved.
  EXPECT_EQ(get(root_ / ".morvanta.json"), text);
  EXPECT_FALSE(fs::exists(root_ / "sub" / ".morvanta.json"));
}

TEST_F(ListenSettingsTest, TheFileFillsInProjectAndEnvironment) {
  put(root_ / ".morvanta.json", R"({"project": "Shop", "environment": "prod", "forward": []})");
  ListenOptions o;
  // With no options at all, both values come from the file, and the saved environment wins over
  // the default "dev".
  ListenSettings s = run(o, root_);
  EXPECT_EQ(s.project, "Shop");
  EXPECT_EQ(s.environment, "prod");
}

TEST_F(ListenSettingsTest, ForwardIsSavedInTheFileThatWasFound) {
  put(root_ / ".morvanta.json", R"({"project": "Shop", "forward": [{"url": "3000"}]})");
  fs::create_directories(root_ / "sub");
  ListenOptions o;
  o.forward = {"4000,type=x", "5000,source=github"};
  o.sources = {"stripe"};
  o.event_types = {"a", "b"};
  o.environment = "Dev";
  ListenSettings s = run(o, root_ / "sub");
  // The first value has its own type x and takes stripe from --source. The second has its own
  // source github and takes a and b from --event-type.
  EXPECT_EQ(s.forward, (std::vector<ForwardSpec>{{"4000", {"stripe"}, {"x"}}, {"5000", {"github"}, {"a", "b"}}}));
  EXPECT_EQ(out_.str(), "Saved the targets in " + (root_ / ".morvanta.json").string() + ".\n");
  const ProjectFile saved = read_project_file(root_ / ".morvanta.json");
  // "Shop" is carried over from the file, and "Dev" is kept because only the exact text "dev" is
  // left out.
  EXPECT_EQ(saved, (ProjectFile{"Shop", "Dev", s.forward}));
  EXPECT_FALSE(fs::exists(root_ / "sub" / ".morvanta.json"));
}

TEST_F(ListenSettingsTest, DevIsNeverWritten) {
  put(root_ / ".morvanta.json", R"({"environment": "prod", "forward": [{"url": "3000"}]})");
  ListenOptions o;
  o.forward = {"3000"};
  o.environment = "dev";
  // The target is the same as the saved one, so it is the environment going from "prod" to none
  // that causes the write.
  run(o, root_);
  EXPECT_EQ(read_project_file(root_ / ".morvanta.json").environment, std::nullopt);
}

TEST_F(ListenSettingsTest, ABadForwardValueWritesNothing) {
  ListenOptions o;
  // The first value is good and the second is not. All values are parsed before the write, so the
  // good one is not saved by itself.
  o.forward = {"3000", ",source=x"};
  EXPECT_EQ(error_of(o, root_), "`,source=x` has no URL; use URL[,source=NAME][,event-type=TYPE]");
  EXPECT_FALSE(fs::exists(root_ / ".morvanta.json"));
}

TEST_F(ListenSettingsTest, NoFileAndNoForward) {
  EXPECT_EQ(error_of(ListenOptions{}, root_),
            "Give a port for the preview (`morvanta listen 3000`), or --forward <url> to get your "
            "own events (after `morvanta login`).");
}

TEST_F(ListenSettingsTest, AnInvalidFileEndsItUnchanged) {
  put(root_ / ".morvanta.json", "{\"forward\": 1}");
  ListenOptions o;
  o.forward = {"3000"};
  // The file is read before the --forward value is looked at, so its error comes first and the
  // broken text stays for the user to mend.
  EXPECT_EQ(error_of(o, root_), (root_ / ".morvanta.json").string() +
                                    " is not valid: invalid type: integer `1`, expected a sequence "
                                    "at line 1 column 13");
  EXPECT_EQ(get(root_ / ".morvanta.json"), "{\"forward\": 1}");
}

TEST_F(ListenSettingsTest, AFailedWriteIsAnError) {
  // A directory of the file's name is no settings file, and can't be written as one.
  fs::create_directories(root_ / ".morvanta.json");
  ListenOptions o;
  o.forward = {"3000"};
  const std::string path = (root_ / ".morvanta.json").string();
  // The search passes over the directory, so the path is built afresh from the same name and the
  // write meets the directory there. The message about saving comes after the write and is
  // therefore not printed.
  EXPECT_EQ(error_of(o, root_), "writing " + path + ": Is a directory");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ListenSettingsTest, ASettingsFileThatLinksToNothingIsAnErrorAndNothingIsMade) {
  // As a cloned repository can hold it: the link leads out of the tree.
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "repo");
  const fs::path target = root_ / "home" / ".bash_profile";
  fs::create_symlink(target, root_ / "repo" / ".morvanta.json");
  ListenOptions o;
  o.forward = {"3000"};
  const fs::path link = root_ / "repo" / ".morvanta.json";
  // A dangling link is no regular file, so the search doesn't return it, but the path for a new
  // file is that very link. The write must refuse it instead of creating the target.
  EXPECT_EQ(error_of(o, root_ / "repo"),
            "writing " + link.string() + ": a link to " + target.string() + ", which does not exist");
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::names_in(root_ / "home"), std::vector<std::string>{});
}

// Holds the first save between its write and its cut until the second save
// waits for the file's lock or is done.
struct HeldSave {
  static inline std::promise<void>* written = nullptr;  // the first save's text is in
  // Shared because wait_for is called on this static while the test keeps the promise. It is
  // assigned anew before the saves start.
  static inline std::shared_future<void> go_on;
  static inline std::promise<void> second_held;  // the second save waits or is done
  // A promise can be set once and throws the second time, yet both the lock hook and the end of
  // the second save report to it.
  static inline std::atomic<bool> second_told{false};
  static void step(private_file_hooks::InPlaceStep step) {
    if (step != private_file_hooks::InPlaceStep::written) return;
    // Taking the pointer out leaves null behind, so the first write signals and waits while the
    // second save's own write passes straight through.
    if (std::promise<void>* first = std::exchange(written, nullptr)) {
      first->set_value();
      // The limit keeps a broken test from hanging: after 30 seconds it records a failure and lets
      // the save go on.
      EXPECT_EQ(go_on.wait_for(30s), std::future_status::ready) << "the first save held for good";
    }
  }
  static void second_waits_or_is_done() {
    // exchange returns the old value, so whichever call comes first sets the promise and a later
    // one does nothing.
    if (!second_told.exchange(true)) second_held.set_value();
  }
};

TEST_F(ListenSettingsTest, TwoSavesAtOnceLeaveOneWholeText) {
  // One settings file for two working folders: a hard link, so written in
  // place. The first save writes a long text; the second a short one.
  put(root_ / "a" / ".morvanta.json", R"({"forward": [{"url": "1000"}]})");
  fs::create_directories(root_ / "b");
  fs::create_hard_link(root_ / "a" / ".morvanta.json", root_ / "b" / ".morvanta.json");
  ListenOptions first;
  // Forty targets against one make the first text far longer than the second, so leftovers of it
  // would show after the short one.
  for (int port = 4000; port < 4040; ++port) first.forward.push_back(std::to_string(port));
  ListenOptions second;
  second.forward = {"3000"};

  std::promise<void> written;
  std::promise<void> go_on;
  // The promises are locals that the first save's thread uses through these statics, so both
  // threads must be joined before the test returns.
  HeldSave::written = &written;
  HeldSave::go_on = go_on.get_future().share();
  // Replaced for each run, since a promise gives out its future only once.
  HeldSave::second_held = std::promise<void>();
  HeldSave::second_told = false;
  // The hooks are set before the first thread starts, so that its write can't slip past them.
  private_file_hooks::in_place_step = HeldSave::step;
  private_file_hooks::lock_wait_begins = HeldSave::second_waits_or_is_done;
  std::ostringstream first_out;
  std::ostringstream second_out;
  std::thread first_save([&] { listen_settings(root_ / "a", first, first_out); });
  // Bounded: a wait that never ends fails the test, and the saves go on.
  EXPECT_EQ(written.get_future().wait_for(30s), std::future_status::ready)
      << "the first save never wrote";
  std::thread second_save([&] {
    listen_settings(root_ / "b", second, second_out);
    // Reports also when the save ended without waiting for a lock, so the test goes on to check
    // the text instead of running into the time limit.
    HeldSave::second_waits_or_is_done();
  });
  EXPECT_EQ(HeldSave::second_held.get_future().wait_for(30s), std::future_status::ready)
      << "the second save neither waited nor ended";
  // The first save goes on only now, when the second is known to be waiting or done, so the two
  // overlap whatever the scheduling.
  go_on.set_value();
  first_save.join();
  second_save.join();
  // Cleared after both joins, because the threads may call the hooks until they end, and other
  // tests must not run into them.
  private_file_hooks::in_place_step = nullptr;
  private_file_hooks::lock_wait_begins = nullptr;

  // The second save read what the first wrote, and wrote its own whole.
  const ProjectFile last{std::nullopt, std::nullopt, {ForwardSpec{"3000", {}, {}}}};
  // Read through a's name although the second save used b's. The text must be the short one alone,
  // with no tail of the forty targets.
  EXPECT_EQ(get(root_ / "a" / ".morvanta.json"), project_file_text(last));
  EXPECT_EQ(read_error(root_ / "b" / ".morvanta.json"), "(read)");
  EXPECT_EQ(second_out.str(),
            "Saved the targets in " + (root_ / "b" / ".morvanta.json").string() + ".\n");
}

}  // namespace
}  // namespace morvanta
