// The round trip through the user's text editor: a text goes into a temporary
// file, the editor runs on it, and the file's new content comes back.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// The editor command: $VISUAL when set (even when empty), else $EDITOR, else
// "vi". A value that is not valid UTF-8 counts as not set.
std::string editor_command();

// The command's words: split at Unicode white space, empty words dropped.
// Quotes have no meaning.
std::vector<std::string> editor_words(std::string_view command);

// Writes `text` to a new owner-only file "morvanta-XXXXXX.json" in the
// temporary directory, runs the editor on it without a shell (its words, then
// the file's path), waits for it to end and returns the file's content
// unchanged. The file is removed on every way out.
//
// terminal_fd: -1 gives the editor this program's own standard input, output
// and error; otherwise the editor's descriptors 0, 1 and 2 are all this
// descriptor (an open terminal, such as the one on /dev/tty that keys are
// read from). It gets no other descriptor.
//
// The terminal is the editor's while it runs: SIGINT and SIGQUIT are ignored
// in this process (Ctrl-C and Ctrl-\ are for the editor to answer), and the
// editor's descriptors are made blocking. The editor starts with every
// signal at its default action and none blocked. The signal actions, the
// descriptors' file status flags and the modes of the terminal among them
// (an editor ended by a signal may leave it raw) are put back as found once
// the editor has ended, on every way out; and the modes that report input
// (mouse, focus, bracketed paste: reporting_modes_off) are turned off on the
// terminal the editor wrote to (standard output, or the descriptor), when it
// is a terminal. When the wait is cancelled (asio's per-operation
// cancellation: a lost `||`, a cancelled task), the editor gets SIGTERM, up
// to 2 s to end, then SIGKILL; it is reaped, the file removed, and the
// cancellation goes on as the wait's own error (operation_aborted).
//
// Errors: "could not make a file to edit", "$EDITOR is empty", "could not run
// the editor `{}`" (it could not be started or waited for), "the editor `{}`
// exited with {}; nothing was sent", "could not read the edited file". The
// wait for the editor holds no thread.
boost::asio::awaitable<std::string> edit_in_editor(std::string text, int terminal_fd = -1);

// edit_in_editor on this program's standard streams, for a command with
// nothing else to give back at its end: a SIGTERM or SIGHUP that comes while
// the editor runs ends the editor as a cancelled wait does (SIGTERM, up to
// 2 s, SIGKILL; reaped, the file removed), then throws EndedBySignal with
// that signal. A signal this program was started with ignored stays ignored.
boost::asio::awaitable<std::string> edit_in_editor_or_end_by_signal(std::string text);

}  // namespace morvanta
