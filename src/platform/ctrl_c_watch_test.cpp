#include "platform/ctrl_c_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "testutil/ignored_signal.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

TEST(CtrlCWatch, APressBeforeAnyoneAsksIsKeptAndToldOnce) {
  const test::DefaultAtEntry heard(SIGINT);
  asio::thread_pool pool(2);
  CtrlCWatch interrupts(pool.get_executor());
  std::raise(SIGINT);
  std::promise<boost::system::error_code> told;
  std::atomic<int> presses{0};
  interrupts.async_wait([&](boost::system::error_code ec, int) {
    if (++presses == 1) told.set_value(ec);
  });
  std::future<boost::system::error_code> press = told.get_future();
  ASSERT_EQ(press.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the press was not told";
  EXPECT_EQ(press.get(), boost::system::error_code());
  std::raise(SIGINT);  // nobody waits for it: nothing more is told
  pool.join();
  EXPECT_EQ(presses, 1);
}

// A wait that lost a race (cancelled) takes no press away from the next.
TEST(CtrlCWatch, APressAfterACancelledWaitIsKeptForTheNext) {
  const test::DefaultAtEntry heard(SIGINT);
  asio::io_context io;
  CtrlCWatch interrupts(io.get_executor());
  asio::cancellation_signal cancel;
  boost::system::error_code first;
  interrupts.async_wait(asio::bind_cancellation_slot(
      cancel.slot(), [&](boost::system::error_code ec, int) { first = ec; }));
  cancel.emit(asio::cancellation_type::all);
  io.run();
  io.restart();
  EXPECT_EQ(first, asio::error::operation_aborted);
  std::raise(SIGINT);
  bool pressed = false;
  interrupts.async_wait([&](boost::system::error_code ec, int) { pressed = !ec; });
  io.run();
  EXPECT_TRUE(pressed);
}

// A job that a shell without job control starts with `&` has SIGINT
// ignored, so that a Ctrl-C meant for the foreground does not reach it: the
// watch keeps it ignored, also once it has gone.
TEST(CtrlCWatch, AProgramStartedWithCtrlCIgnoredHearsNone) {
  const test::IgnoredAtEntry ignored(SIGINT);
  {
    asio::io_context io;
    CtrlCWatch interrupts(io.get_executor());
    std::raise(SIGINT);
    asio::cancellation_signal cancel;
    boost::system::error_code told;
    interrupts.async_wait(asio::bind_cancellation_slot(
        cancel.slot(), [&](boost::system::error_code ec, int) { told = ec; }));
    io.poll();
    cancel.emit(asio::cancellation_type::all);
    io.run();
    EXPECT_EQ(told, asio::error::operation_aborted);
    EXPECT_TRUE(ignored.still_ignored());
  }
  EXPECT_TRUE(ignored.still_ignored());
}

}  // namespace
}  // namespace morvanta
