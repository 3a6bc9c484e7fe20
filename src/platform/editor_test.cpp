#include "platform/editor.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testutil/descriptors.hpp"
#include "testutil/fake_editor.hpp"
#include "testutil/run.hpp"
#include "platform/error.hpp"
#include "platform/file_descriptor.hpp"
#include "testutil/scoped_env.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

using test::run_to_end;

using test::FakeEditor;
using test::ScopedEnv;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the descriptor gives until its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) throw std::runtime_error("read");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

struct CommandCase {
  std::optional<std::string> visual;
  std::optional<std::string> editor;
  const char* expected;
};

class EditorCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(EditorCommand, VisualThenEditorThenVi) {
  const ScopedEnv visual("VISUAL", GetParam().visual);
  const ScopedEnv editor("EDITOR", GetParam().editor);
  EXPECT_EQ(editor_command(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Variables, EditorCommand, ::testing::Values(
    CommandCase{"code --wait", "vim", "code --wait"},
    CommandCase{"", "vim", ""},
    CommandCase{std::nullopt, "vim", "vim"},
    CommandCase{std::nullopt, "", ""},
    CommandCase{std::nullopt, std::nullopt, "vi"},
    CommandCase{"bad\xff", "nano", "nano"},
    CommandCase{"bad\xff", std::nullopt, "vi"}));

TEST(EditorWords, SplitAtUnicodeWhiteSpaceWithoutQuoting) {
  using V = std::vector<std::string>;
  EXPECT_EQ(editor_words("code --wait"), (V{"code", "--wait"}));
  EXPECT_EQ(editor_words("  vim \t\n"), (V{"vim"}));
  EXPECT_EQ(editor_words("\"/my editor/ed\" -x"), (V{"\"/my", "editor/ed\"", "-x"}));
  EXPECT_EQ(editor_words("a\u00a0b\u3000c\u2003d"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(editor_words(" \u2028 "), V{});
  EXPECT_EQ(editor_words(""), V{});
  EXPECT_EQ(editor_words("\xff\xfe x"), (V{"\xff\xfe", "x"}));
}

// Each test works in a temporary directory of its own, so that a left-over
// edit file shows.
class EditInEditor : public ::testing::Test {
 protected:
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 20 && name.starts_with("morvanta-") && name.ends_with(".json")) {
        names.push_back(name);
      }
    }
    return names;
  }
  std::string error_of(std::string_view text) {
    try {
      run_to_end(edit_in_editor(std::string(text)));
    } catch (const Error& e) {
      return e.what();
    }
    return "edited";
  }

  const test::TempDir temp_;
  const std::filesystem::path& tmp_ = temp_.path();
  const ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
  const ScopedEnv editor_{"EDITOR", std::nullopt};
};

TEST_F(EditInEditor, RunsTheWordsThenThePathAndReturnsTheNewText) {
  const FakeEditor fake(R"sh(
d="$(dirname "$0")"
printf '%s\n' "$@" > "$d/args"
stat -c %a "$2" > "$d/mode"
cat "$2" > "$d/seen"
printf 'new text' > "$2")sh");
  const ScopedEnv visual("VISUAL", fake.path() + "  --wait ");
  EXPECT_EQ(run_to_end(edit_in_editor("old\ntext")), "new text");

  const std::string args = read(fake.dir() / "args");
  const std::string prefix = "--wait\n" + tmp_.string() + "/morvanta-";
  ASSERT_EQ(args.substr(0, prefix.size()), prefix);
  EXPECT_EQ(args.size(), prefix.size() + std::string("XXXXXX.json\n").size());
  EXPECT_EQ(args.substr(args.size() - 6), ".json\n");
  EXPECT_EQ(read(fake.dir() / "mode"), "600\n");
  EXPECT_EQ(read(fake.dir() / "seen"), "old\ntext");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AnUnchangedFileGivesTheSameBytes) {
  const FakeEditor fake("true");
  const ScopedEnv visual("VISUAL", fake.path());
  const std::string text = "\n  {\"a\": \"\xc3\xa9\"}\r\n\n";
  EXPECT_EQ(run_to_end(edit_in_editor(text)), text);
  EXPECT_EQ(run_to_end(edit_in_editor("")), "");
}

TEST_F(EditInEditor, AnEditorThatSavesByRenamingIsReadBack) {
  const FakeEditor fake(R"sh(printf 'renamed' > "$1.new" && mv "$1.new" "$1")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(run_to_end(edit_in_editor("x")), "renamed");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AnEmptyCommandFailsAndLeavesNoFile) {
  const ScopedEnv visual("VISUAL", " \t ");
  const ScopedEnv editor("EDITOR", "vim");
  EXPECT_EQ(error_of("x"), "$EDITOR is empty");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AFailingEditorNamesItsExitCode) {
  const FakeEditor fake("exit 1");
  const ScopedEnv visual("VISUAL", fake.path() + " -n");
  EXPECT_EQ(error_of("x"),
            "the editor `" + fake.path() + " -n` exited with exit code: 1; nothing was sent");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AnEditorEndedBySignalSaysSo) {
  const FakeEditor fake("kill -9 $$");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(error_of("x"),
            "the editor `" + fake.path() + "` exited with signal: 9; nothing was sent");
}

TEST_F(EditInEditor, AMissingEditorCannotBeRun) {
  const ScopedEnv visual("VISUAL", "morvanta-no-such-editor --flag");
  try {
    run_to_end(edit_in_editor("x"));
    FAIL();
  } catch (const Error& e) {
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_EQ(e.chain()[0].text, "could not run the editor `morvanta-no-such-editor --flag`");
    EXPECT_EQ(e.chain()[1].kind, ErrorKind::io);
    EXPECT_EQ(e.chain()[1].text, "program not found");
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, ADeletedFileCannotBeReadBack) {
  const FakeEditor fake(R"sh(rm "$1")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(error_of("x").substr(0, 30), "could not read the edited file");
}

TEST_F(EditInEditor, ANonUtf8ResultCannotBeReadBack) {
  const FakeEditor fake(R"sh(printf '\377' > "$1")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(error_of("x"),
            "could not read the edited file: stream did not contain valid UTF-8");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, TheEditorGetsTheStandardStreamsAndNothingElse) {
  const test::InheritableDescriptors held;
  const FakeEditor fake(test::list_descriptors_script);
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(run_to_end(edit_in_editor("x")), "x");
  EXPECT_EQ(read(fake.dir() / "fds"), test::standard_descriptors());
  EXPECT_TRUE(leftovers().empty());
}

// The live view hands the editor the terminal it reads keys from: that one
// descriptor is the editor's input, output and error, and it gets no other.
TEST_F(EditInEditor, ATerminalDescriptorIsTheEditorsOnlyStreams) {
  const test::InheritableDescriptors held;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const FileDescriptor ours(pair[0]);
  const FileDescriptor terminal(pair[1]);
  const FakeEditor fake(std::string(R"sh(
IFS= read -r line || exit 3
printf '%s' "$line" > "$1"
printf 'out ' && printf 'err' >&2
)sh") + test::list_descriptors_script);
  const ScopedEnv visual("VISUAL", fake.path());
  write_all(ours.get(), "typed line\n");
  EXPECT_EQ(run_to_end(edit_in_editor("x", terminal.get())), "typed line");
  EXPECT_EQ(read(fake.dir() / "fds"), "0 1 2");
  ::shutdown(ours.get(), SHUT_WR);
  ASSERT_EQ(::shutdown(terminal.get(), SHUT_WR), 0);
  EXPECT_EQ(read_to_end(ours.get()), "out err");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AMissingTemporaryDirectoryCannotHoldTheFile) {
  const ScopedEnv gone("TMPDIR", (tmp_ / "gone").string());
  const ScopedEnv visual("VISUAL", "true");
  EXPECT_EQ(error_of("x").substr(0, 29), "could not make a file to edit");
}

}  // namespace
}  // namespace morvanta
