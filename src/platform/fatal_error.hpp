// The end of a program that stopped on a failure it cannot report the usual
// way: an exception that nobody caught, or std::terminate for another cause.
#pragma once

#include <exception>
#include <string_view>

namespace morvanta {

// The exit status of a program that stopped on a fatal failure.
inline constexpr int fatal_exit_code = 101;

// Writes "morvanta: fatal error" and, when an exception is current, ": " and
// what it says, on a line of its own to standard error, then ends the process
// with fatal_exit_code. It allocates nothing and writes with write(2) alone,
// so that it holds when memory has run out (std::bad_alloc); the line goes
// out in one write (up to 4 KiB), never mixed with main's report of an error
// (see write_error_report). A second call on the same thread on its way ends
// the process at once, one on another thread waits for the first to end it.
// Before it ends the process it removes the files listed with
// remove_on_fatal_end. The terminate handler of the program (main); the
// screen's own terminate handler gives the terminal back before it.
[[noreturn]] void end_on_fatal_error() noexcept;

// Writes main's report of an error, `text`, to standard error, whole, and
// never at the same time as the fatal line: a fatal end that comes on
// another thread meanwhile waits for the report to be out (for at most a
// second: standard error may take no more output) before it writes its
// line. Once a fatal end has begun, the report is left out, and the calling
// thread waits for that end. Allocates nothing.
void write_error_report(std::string_view text) noexcept;

// Lists the file at `path` among those that end_on_fatal_error removes: a
// temporary file being written, which no unwinding removes when another
// thread ends the program. `path` must stay as it is, in place, until the
// file is withdrawn. Gives the place it took, or -1 when all the places (a
// few) are taken: that file then stays. Allocates nothing.
int remove_on_fatal_end(const char* path) noexcept;

// Withdraws the file listed at `place` (nothing for -1). When the fatal end
// has begun to remove it, waits there for the process to end (the fatal end
// still reads its name). Allocates nothing.
void withdraw_from_fatal_end(int place) noexcept;

// The completion of a task started to run on its own (asio::co_spawn) that
// nobody awaits: such a task says what it has to say itself, so an exception
// that ends it is one it did not expect (memory that ran out, say). That
// ends the program, by std::terminate with the exception current, rather
// than leaving the task's work undone without a word as asio::detached
// would.
struct FailureIsFatal {
  void operator()(std::exception_ptr failure) const noexcept {
    if (failure) std::rethrow_exception(failure);
  }
};
inline constexpr FailureIsFatal failure_is_fatal{};

}  // namespace morvanta
