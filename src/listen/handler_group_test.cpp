#include "listen/handler_group.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/fatal_error.hpp"

namespace morvanta::listen {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> run_out_of_memory() {
  throw std::bad_alloc();
  co_return;
}

asio::awaitable<void> wait_an_hour() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

// Runs the group's loop with `task` in it, cancelled with the group when
// `cancel`; ends with status 0 when the loop runs out of work.
[[noreturn]] void run_group_with(asio::awaitable<void> task, bool cancel) {
  std::set_terminate(end_on_fatal_error);
  asio::io_context context;
  auto group = HandlerGroup::make(context.get_executor());
  group->spawn(std::move(task));
  if (cancel) group->cancel_all();
  context.run();
  std::_Exit(0);
}

// A handler that fails for a reason of its own (memory that ran out) would
// leave its delivery unanswered without a word: it ends the program.
TEST(HandlerGroup, AHandlerThatFailsUnexpectedlyEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_group_with(run_out_of_memory(), false),
              ::testing::ExitedWithCode(fatal_exit_code), "^morvanta: fatal error: std::bad_alloc\n$");
}

// One cancelled with the group has nothing to answer.
TEST(HandlerGroup, AHandlerCancelledWithTheGroupEndsQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_group_with(wait_an_hour(), true), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace morvanta::listen
