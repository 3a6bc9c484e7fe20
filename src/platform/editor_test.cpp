/*
 * Runs the editor round trip for real, with small shell scripts playing the editor. A test points
 * VISUAL at its script, runs the coroutine on an io_context, and then compares the returned text
 * or error with what the script left in files beside itself. The later tests change the state of
 * this process first (signal actions, the signal mask, descriptor flags, terminal modes) and check
 * that it is as found afterwards. The cancellation and signal tests wait for a file named
 * "started" before they act, so that the editor is surely running by then.
 */
#include "platform/editor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testutil/descriptors.hpp"
#include "testutil/fake_editor.hpp"
#include "testutil/ignored_signal.hpp"
#include "testutil/run.hpp"
#include "platform/error.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/signal_end.hpp"
#include "testutil/scoped_env.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::run_to_end;

using test::FakeEditor;
using test::ScopedEnv;

// A file that cannot be opened reads as an empty string, so a script that never wrote its record
// shows up as a failed comparison.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the descriptor gives until its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    // The loop ends only at 0, the end of the stream, so an error has to leave by throwing or the
    // same failing read would repeat forever.
    if (n < 0) throw std::runtime_error("read");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// One setting of the two variables and the command it must give; nullopt means the variable is not
// set, which is different from an empty string.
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

// An empty VISUAL still wins over "vim", since being set is what counts. The byte 0xff is not
// valid in UTF-8, so "bad\xff" is passed over and the next variable, or "vi", is used.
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
  // The quotes stay in the words as plain characters, so a quoted path with a space in it comes
  // apart into two words.
  EXPECT_EQ(editor_words("\"/my editor/ed\" -x"), (V{"\"/my", "editor/ed\"", "-x"}));
  // No-break space, ideographic space and em space each separate words, just as an ASCII blank
  // does.
  EXPECT_EQ(editor_words("a\u00a0b\u3000c\u2003d"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(editor_words(" \u2028 "), V{});
  EXPECT_EQ(editor_words(""), V{});
  // Bytes that are not valid UTF-8 are neither dropped nor taken for white space: they stay in
  // their word.
  EXPECT_EQ(editor_words("\xff\xfe x"), (V{"\xff\xfe", "x"}));
}

// Each test works in a temporary directory of its own, so that a left-over
// edit file shows.
class EditInEditor : public ::testing::Test {
 protected:
  // The names match the pattern given to mkstemps: 9 characters of "morvanta-", 6 that it fills in
  // and 5 of ".json" make 20. Other files in the directory are not counted.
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
  // Gives the message of the Error, or "edited" when there was none, so that an edit that wrongly
  // succeeds fails the comparison. An exception of another type passes through and fails the test.
  std::string error_of(std::string_view text) {
    try {
      run_to_end(edit_in_editor(std::string(text)));
    } catch (const Error& e) {
      return e.what();
    }
    return "edited";
  }

  // The order of these members matters: tmp_ refers to the path held by temp_, and tmpdir_ is
  // initialized from tmp_.
  const test::TempDir temp_;
  const std::filesystem::path& tmp_ = temp_.path();
  const ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
  // EDITOR starts out unset, so a value from the tester's own environment cannot decide a result.
  const ScopedEnv editor_{"EDITOR", std::nullopt};
};

TEST_F(EditInEditor, RunsTheWordsThenThePathAndReturnsTheNewText) {
  // The script's first argument is "--wait" and its second the file. It records arguments, file
  // mode and old content before it writes the new text, since the file is gone once the edit
  // returns.
  const FakeEditor fake(R"sh(
d="$(dirname "$0")"
printf '%s\n' "$@" > "$d/args"
stat -c %a "$2" > "$d/mode"
cat "$2" > "$d/seen"
printf 'new text' > "$2")sh");
  // The doubled and trailing blanks must not reach the editor as empty arguments; the size check
  // on the recorded arguments would show them.
  const ScopedEnv visual("VISUAL", fake.path() + "  --wait ");
  EXPECT_EQ(run_to_end(edit_in_editor("old\ntext")), "new text");

  const std::string args = read(fake.dir() / "args");
  const std::string prefix = "--wait\n" + tmp_.string() + "/morvanta-";
  ASSERT_EQ(args.substr(0, prefix.size()), prefix);
  // The six filled-in characters are not known in advance, so only the length is compared. It also
  // proves that nothing follows the path.
  EXPECT_EQ(args.size(), prefix.size() + std::string("XXXXXX.json\n").size());
  EXPECT_EQ(args.substr(args.size() - 6), ".json\n");
  EXPECT_EQ(read(fake.dir() / "mode"), "600\n");
  EXPECT_EQ(read(fake.dir() / "seen"), "old\ntext");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AnUnchangedFileGivesTheSameBytes) {
  const FakeEditor fake("true");
  const ScopedEnv visual("VISUAL", fake.path());
  // Leading and trailing newlines, a CRLF and a two-byte character: each would be changed by
  // trimming, line-end conversion or re-encoding.
  const std::string text = "\n  {\"a\": \"\xc3\xa9\"}\r\n\n";
  EXPECT_EQ(run_to_end(edit_in_editor(text)), text);
  EXPECT_EQ(run_to_end(edit_in_editor("")), "");
}

TEST_F(EditInEditor, AnEditorThatSavesByRenamingIsReadBack) {
  // After the rename the path leads to a new file, while the descriptor opened at creation still
  // refers to the old one. Reading back through that descriptor would give "x".
  const FakeEditor fake(R"sh(printf 'renamed' > "$1.new" && mv "$1.new" "$1")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(run_to_end(edit_in_editor("x")), "renamed");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AnEmptyCommandFailsAndLeavesNoFile) {
  // VISUAL is set, though it holds no word, so EDITOR is not consulted. The file has already been
  // written when the empty word list is found, which is why the leftover check belongs here.
  const ScopedEnv visual("VISUAL", " \t ");
  const ScopedEnv editor("EDITOR", "vim");
  EXPECT_EQ(error_of("x"), "$EDITOR is empty");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AFailingEditorNamesItsExitCode) {
  const FakeEditor fake("exit 1");
  const ScopedEnv visual("VISUAL", fake.path() + " -n");
  // The message quotes the whole command with its argument, not just the program, and without the
  // file's path.
  EXPECT_EQ(error_of("x"),
            "the editor `" + fake.path() + " -n` exited with exit code: 1; nothing was sent");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditInEditor, AnEditorEndedBySignalSaysSo) {
  // The script kills its own shell, so the wait status is that of a signal and not an exit code.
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
    // The outer link names the command as the user wrote it and the inner one carries the cause,
    // so both must be kept apart in the chain.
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
  // The first 30 characters are exactly the outer message; the cause that follows it is left out
  // of the comparison.
  EXPECT_EQ(error_of("x").substr(0, 30), "could not read the edited file");
}

TEST_F(EditInEditor, ANonUtf8ResultCannotBeReadBack) {
  // Octal 377 is the byte 0xff, which occurs nowhere in valid UTF-8.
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
  // A socket pair plays the terminal: what is written to one end is read at the other. Both ends
  // are close-on-exec, so the editor can hold this one only as its descriptors 0, 1 and 2. A
  // socket is no terminal, so no terminal modes come into play here.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const FileDescriptor ours(pair[0]);
  const FileDescriptor terminal(pair[1]);
  // A failed read exits with 3 and so comes back as an error. The two printf calls go to standard
  // output and standard error, to show that both lead to the same descriptor.
  const FakeEditor fake(std::string(R"sh(
IFS= read -r line || exit 3
printf '%s' "$line" > "$1"
printf 'out ' && printf 'err' >&2
)sh") + test::list_descriptors_script);
  const ScopedEnv visual("VISUAL", fake.path());
  // Written before the editor exists: the line waits in the socket's buffer until the script reads
  // it.
  write_all(ours.get(), "typed line\n");
  EXPECT_EQ(run_to_end(edit_in_editor("x", terminal.get())), "typed line");
  EXPECT_EQ(read(fake.dir() / "fds"), "0 1 2");
  ::shutdown(ours.get(), SHUT_WR);
  // Ends the stream towards our side; without it read_to_end would block after the last byte,
  // since this process still holds the terminal end open.
  ASSERT_EQ(::shutdown(terminal.get(), SHUT_WR), 0);
  EXPECT_EQ(read_to_end(ours.get()), "out err");
  EXPECT_TRUE(leftovers().empty());
}

// Ctrl-C and Ctrl-\ reach every process of the terminal's foreground job:
// while the editor runs they are the editor's, and this process ignores
// them. Afterwards asio's signal_set hears SIGINT again, and SIGQUIT has its
// old action back.
TEST_F(EditInEditor, InterruptsAreTheEditorsWhileItRuns) {
  asio::io_context ctx;
  // Installs asio's SIGINT handler before the edit, so that this handler is among the actions that
  // must be put back afterwards.
  asio::signal_set interrupts(ctx, SIGINT);
  struct sigaction quit_before {};
  ::sigaction(SIGQUIT, nullptr, &quit_before);
  // The script's parent is this test process. Had either signal kept its earlier action, SIGQUIT
  // could end the tests and SIGINT would be queued in the signal_set.
  const FakeEditor fake(R"sh(kill -INT $PPID && kill -QUIT $PPID && printf 'still here' > "$1")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(run_to_end(ctx, edit_in_editor("x")), "still here");

  struct sigaction quit_after {};
  ::sigaction(SIGQUIT, nullptr, &quit_after);
  EXPECT_EQ(quit_after.sa_handler, quit_before.sa_handler);
  int heard = 0;
  // A completion with an error adds 100, so it cannot be mistaken for the one press that is
  // expected.
  interrupts.async_wait([&](boost::system::error_code ec, int) { heard += ec ? 100 : 1; });
  // The context has run out of work in the edit and counts as stopped; without restart, poll would
  // return without running a handler.
  ctx.restart();
  ctx.poll();
  // A signal_set keeps a signal that arrives while nobody waits, so a SIGINT let through during
  // the edit would have been delivered by this poll.
  EXPECT_EQ(heard, 0) << "the editor's SIGINT reached this process";
  ::raise(SIGINT);
  ctx.restart();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (heard == 0 && std::chrono::steady_clock::now() < deadline) ctx.run_one_for(100ms);
  EXPECT_EQ(heard, 1);
}

// A careless program (this one ignores SIGPIPE) lets its children inherit
// ignored and blocked signals; the editor gets none.
TEST_F(EditInEditor, TheEditorFindsNoSignalIgnoredOrBlocked) {
  // None ignored at entry, whatever the tests were started with.
  const test::DefaultAtEntry interrupt(SIGINT), quit(SIGQUIT);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction pipe_before {};
  ::sigaction(SIGPIPE, &ignore, &pipe_before);
  sigset_t blocked;
  sigset_t mask_before;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);
  // The kernel's own masks show what the script's children inherit. Then yes writes into a pipe
  // that head closes after one line: with SIGPIPE at its default action it dies of the signal,
  // with SIGPIPE ignored it would report a write error and exit normally.
  const FakeEditor fake(R"sh(grep -E '^Sig(Blk|Ign):' /proc/self/status > "$1"
{ yes; echo "yes: $?" >> "$1"; } 2>> "$1" | head -1 > /dev/null)sh");
  const ScopedEnv visual("VISUAL", fake.path());
  const std::string seen = run_to_end(edit_in_editor("x"));
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ::sigaction(SIGPIPE, &pipe_before, nullptr);
  // All-zero masks mean nothing is blocked or ignored. The shell reports death by a signal as 128
  // plus its number, so with SIGPIPE as 13 the last line is "yes: 141".
  EXPECT_EQ(seen, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nyes: " +
                      std::to_string(128 + SIGPIPE) + "\n");
}

// An editor that leaves its terminal raw (one ended by a signal, before it
// could set it back): the terminal's modes are as found afterwards.
TEST_F(EditInEditor, TheTerminalsModesAreAsFoundAfterTheEditor) {
  // A pseudo-terminal is needed here, since a socket has no modes to change. O_NOCTTY keeps it
  // from becoming this process's controlling terminal.
  const FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(master.get(), 0);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  const FileDescriptor terminal(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(terminal.get(), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &before), 0);
  // stty works on its standard input, which is the lent terminal, and the script ends without
  // undoing the change.
  const FakeEditor fake(R"sh(stty raw -echo -isig && printf 'raw' > "$1")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  EXPECT_EQ(run_to_end(edit_in_editor("x", terminal.get())), "raw");
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &after), 0);
  // Raw mode touches all three groups: echo and signal keys in the local flags, carriage-return
  // handling in the input flags and post-processing in the output flags.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// Editors read their terminal in blocking mode: one that inherits O_NONBLOCK
// fails its first read. The editor's descriptors are blocking for its time,
// and their flags are as found again afterwards.
class NonBlockingTerminal : public EditInEditor, public ::testing::WithParamInterface<bool> {};

// The parameter chooses how the editor gets the terminal: true as this program's standard input,
// with -1 passed, and false as a descriptor of its own.
TEST_P(NonBlockingTerminal, TheEditorReadsALine) {
  const bool own_streams = GetParam();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const FileDescriptor ours(pair[0]);
  const FileDescriptor terminal(pair[1]);
  // With own_streams, the terminal is this program's standard input.
  const FileDescriptor saved_input(own_streams ? ::dup(0) : -1);
  if (own_streams) {
    ASSERT_EQ(::dup2(terminal.get(), 0), 0);
  }
  const int lent = own_streams ? 0 : terminal.get();
  const int flags = ::fcntl(lent, F_GETFL);
  // O_NONBLOCK belongs to the open file description, which duplicates and child processes share,
  // so the editor would inherit it unless it is cleared first.
  ASSERT_EQ(::fcntl(lent, F_SETFL, flags | O_NONBLOCK), 0);

  const FakeEditor fake(R"sh(touch "$(dirname "$0")/reading"
IFS= read -r line || exit 3
printf '%s' "$line" > "$1")sh");
  const ScopedEnv visual("VISUAL", fake.path());
  asio::io_context ctx;
  // The line comes once the editor waits for it.
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(ctx);
    while (!std::filesystem::exists(fake.dir() / "reading")) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // The script makes "reading" just before it reads, so this pause lets it reach the read with
    // no input there. A line sent too early would let even a non-blocking read succeed, and the
    // test would prove nothing.
    timer.expires_after(200ms);
    co_await timer.async_wait(asio::use_awaitable);
    write_all(ours.get(), "typed\n");
  }, asio::detached);
  std::string edited;
  // The error becomes text instead of leaving the test, because standard input must be put back
  // before anything is judged.
  try {
    edited = run_to_end(ctx, edit_in_editor("x", own_streams ? -1 : terminal.get()));
  } catch (const Error& e) {
    edited = e.what();
  }
  // Read before the dup2 below, which makes descriptor 0 refer to the saved input with flags of
  // its own.
  const int flags_after = ::fcntl(lent, F_GETFL);
  if (own_streams) ::dup2(saved_input.get(), 0);
  EXPECT_EQ(edited, "typed");
  EXPECT_EQ(flags_after, flags | O_NONBLOCK);
}

INSTANTIATE_TEST_SUITE_P(Streams, NonBlockingTerminal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Own" : "Lent"; });

// A wait for the editor that is cancelled (here, it loses a race) ends the
// editor: SIGTERM, then SIGKILL after the grace for one that ignores it. The
// editor is reaped, the file removed, and the signal actions put back.
struct CancelCase {
  const char* name;
  const char* setup;  // before the editor says it has started
  // Chooses the bound on the time taken: at least the 2 s grace when SIGTERM is ignored, less than
  // that otherwise.
  bool ignores_sigterm;
};

// The end of an editor script that writes its pid to the file "started" (whole
// when it shows) and then waits.
constexpr const char* kStartedThenWait =
    R"sh(echo $$ > "$0.pid" && mv "$0.pid" "$(dirname "$0")/started" && exec sleep 30)sh";

class CancelledEdit : public EditInEditor, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledEdit, EndsTheEditorAndLeavesNothing) {
  // The script ends in exec, so sleep takes over the shell's pid. The pid in "started" is
  // therefore the very process that is signalled and reaped.
  const FakeEditor fake(std::string(GetParam().setup) + kStartedThenWait);
  const ScopedEnv visual("VISUAL", fake.path());
  struct sigaction int_before {};
  ::sigaction(SIGINT, nullptr, &int_before);
  asio::io_context ctx;
  auto editor_started = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(ctx);
    while (!std::filesystem::exists(fake.dir() / "started")) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  };
  using namespace asio::experimental::awaitable_operators;
  // Set when the editor is known to be running, so the time measured covers its ending and not its
  // start.
  std::chrono::steady_clock::time_point started_at;
  auto race = [&]() -> asio::awaitable<std::size_t> {
    // The second side finishes first and thereby cancels the edit. The operator still waits for
    // the cancelled side to complete, so the race is over only after the editor has been dealt
    // with.
    auto winner = co_await (edit_in_editor("x") || [&]() -> asio::awaitable<void> {
      co_await editor_started();
      started_at = std::chrono::steady_clock::now();
    }());
    co_return winner.index();
  };
  EXPECT_EQ(run_to_end(ctx, race()), 1u);
  const auto took = std::chrono::steady_clock::now() - started_at;

  const pid_t pid = std::stoi(read(fake.dir() / "started"));
  // Signal 0 only asks whether the process exists. One that had ended but was not reaped would
  // still be found, so ESRCH proves the reaping as well.
  EXPECT_EQ(::kill(pid, 0), -1) << "the editor is left";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(leftovers().empty());
  struct sigaction int_after {};
  ::sigaction(SIGINT, nullptr, &int_after);
  EXPECT_EQ(int_after.sa_handler, int_before.sa_handler);
  if (GetParam().ignores_sigterm) {
    EXPECT_GE(took, 2s);
  } else {
    EXPECT_LT(took, 2s);
  }
}

// An ignored signal stays ignored across exec, so after the trap the sleep ignores SIGTERM too and
// only SIGKILL ends it.
INSTANTIATE_TEST_SUITE_P(
    Editors, CancelledEdit,
    ::testing::Values(
        CancelCase{"EndsOnSigterm", "", false},
        CancelCase{"IgnoresSigterm", "trap '' TERM && ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancelled task: the cancellation reaches its owner as the wait's error.
TEST_F(EditInEditor, ACancelledEditEndsWithOperationAborted) {
  const FakeEditor fake(kStartedThenWait);
  const ScopedEnv visual("VISUAL", fake.path());
  asio::io_context ctx;
  asio::cancellation_signal cancel;
  std::exception_ptr failure;
  bool done = false;
  // Only records the outcome; the loop below runs the context until done is set, so these locals
  // outlive the coroutine's completion.
  auto finished = [&](std::exception_ptr e, std::string) {
    failure = e;
    done = true;
  };
  asio::co_spawn(ctx, edit_in_editor("x"), asio::bind_cancellation_slot(cancel.slot(), finished));
  while (!std::filesystem::exists(fake.dir() / "started")) ctx.run_for(10ms);
  // A coroutine started with co_spawn reacts to terminal cancellation by default. The signal is
  // emitted between two runs of the context on the same thread, so no handler runs at the same
  // time.
  cancel.emit(asio::cancellation_type::terminal);
  while (!done) ctx.run_for(10ms);
  ASSERT_TRUE(failure);
  // Only a system_error is caught, so a failure wrapped in another type, such as Error, would
  // leave the test and fail it.
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  const pid_t pid = std::stoi(read(fake.dir() / "started"));
  EXPECT_EQ(::kill(pid, 0), -1) << "the editor is left";
  EXPECT_TRUE(leftovers().empty());
}

// SIGTERM or SIGHUP to this program while the editor runs: the editor is
// ended and reaped and the file removed before the signal comes out as
// EndedBySignal.
class SignalledEdit : public EditInEditor, public ::testing::WithParamInterface<int> {};

TEST_P(SignalledEdit, EndsTheEditorRemovesTheFileAndGivesTheSignal) {
  // A signal found ignored (SIGHUP under nohup) stays ignored: nothing ends
  // the edit then.
  struct sigaction found {};
  ASSERT_EQ(::sigaction(GetParam(), nullptr, &found), 0);
  if (found.sa_handler == SIG_IGN) GTEST_SKIP() << "the signal is ignored here";
  const FakeEditor fake(kStartedThenWait);
  const ScopedEnv visual("VISUAL", fake.path());
  asio::io_context ctx;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(ctx, edit_in_editor_or_end_by_signal("x"),
                 [&](std::exception_ptr e, std::string) {
                   failure = e;
                   done = true;
                 });
  // One deadline covers both the editor's start and its end; the 2 s grace fits well inside it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(fake.dir() / "started") &&
         std::chrono::steady_clock::now() < deadline) {
    ctx.run_for(10ms);
  }
  // The signal_set is armed before the editor is started. Once "started" exists, a real signal to
  // this process is therefore caught and does not end the test program.
  ASSERT_TRUE(std::filesystem::exists(fake.dir() / "started")) << "the editor did not start";
  ::kill(::getpid(), GetParam());
  while (!done && std::chrono::steady_clock::now() < deadline) ctx.run_for(10ms);
  ASSERT_TRUE(done);
  ASSERT_TRUE(failure);
  try {
    // An EndedBySignal must carry the signal that was sent; an exception of another type passes
    // the catch and fails the test.
    std::rethrow_exception(failure);
  } catch (const EndedBySignal& ended) {
    EXPECT_EQ(ended.signal, GetParam());
  }
  const pid_t pid = std::stoi(read(fake.dir() / "started"));
  EXPECT_EQ(::kill(pid, 0), -1) << "the editor is left";
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledEdit, ::testing::Values(SIGTERM, SIGHUP));

TEST_F(EditInEditor, AMissingTemporaryDirectoryCannotHoldTheFile) {
  // Replaces the fixture's TMPDIR with a path that does not exist, so the edit fails before any
  // editor is started.
  const ScopedEnv gone("TMPDIR", (tmp_ / "gone").string());
  const ScopedEnv visual("VISUAL", "true");
  // The outer message is 29 characters long; the system's own text for the cause follows it and is
  // not compared.
  EXPECT_EQ(error_of("x").substr(0, 29), "could not make a file to edit");
}

}  // namespace
}  // namespace morvanta
