// The fatal end under an allocator that fails. A program of its own: it
// replaces operator new, which a switch makes throw.
#include "platform/fatal_error.hpp"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/fatal_error_hooks.hpp"
#include "testutil/failing_new.hpp"

namespace {

bool allocations_fail = false;

}  // namespace

bool morvanta::test::new_fails() noexcept { return allocations_fail; }


namespace morvanta {
namespace {

// Throws `failure` through a function that may throw nothing: std::terminate,
// with the exception current, as for one that nobody catches.
[[noreturn]] void fail_within_noexcept(std::exception_ptr failure) noexcept {
  std::rethrow_exception(failure);
}

// With no memory left: the allocator fails from before the end is called.
[[noreturn]] void end_with_no_memory(std::exception_ptr failure) {
  std::set_terminate(end_on_fatal_error);
  allocations_fail = true;
  fail_within_noexcept(failure);
}

struct FatalCase {
  const char* name;
  std::exception_ptr failure;
  const char* line;  // as a regular expression
};

TEST(FatalErrorTest, EndsWithOneLineAndStatus101WhenNothingCanBeAllocated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalCase cases[] = {
      {"out of memory", std::make_exception_ptr(std::bad_alloc()),
       "^morvanta: fatal error: std::bad_alloc\n$"},
      {"the program's error", std::make_exception_ptr(Error("could not load libexample.so.1")),
       "^morvanta: fatal error: could not load libexample\\.so\\.1\n$"},
      {"line ends and escapes in the text",
       std::make_exception_ptr(std::runtime_error("two\nlines \x1b[2J")),
       "^morvanta: fatal error: two\\?lines \\?\\[2J\n$"},
      {"not a std::exception", std::make_exception_ptr(42), "^morvanta: fatal error\n$"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(end_with_no_memory(c.failure), ::testing::ExitedWithCode(fatal_exit_code), c.line);
  }
}

TEST(FatalErrorTest, EndsWithoutAnExceptionToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::set_terminate(end_on_fatal_error);
        allocations_fail = true;
        std::terminate();
      },
      ::testing::ExitedWithCode(fatal_exit_code), "^morvanta: fatal error\n$");
}

std::atomic<bool> report_begun{false};

// A standard error that takes 300 ms to take main's report.
void slow_report() {
  report_begun.store(true);
  report_begun.notify_all();
  const timespec slow{0, 300'000'000};
  ::nanosleep(&slow, nullptr);
}

// A fatal end on one thread while main reports an error on another: the
// report goes out whole, then the fatal line, whole.
TEST(FatalErrorTest, SaysItsLineAfterMainsReportUnderWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::set_terminate(end_on_fatal_error);
        fatal_error_hooks::report_under_way = slow_report;
        std::thread([failure = std::make_exception_ptr(std::bad_alloc())] {
          report_begun.wait(false);
          allocations_fail = true;
          fail_within_noexcept(failure);
        }).detach();
        write_error_report("Error: Invalid or expired token\n");
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(fatal_exit_code),
      "^Error: Invalid or expired token\nmorvanta: fatal error: std::bad_alloc\n$");
}

}  // namespace
}  // namespace morvanta
