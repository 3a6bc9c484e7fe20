// Ctrl-C (SIGINT), watched from construction to destruction: while a watch
// lives, Ctrl-C does not end the process, and a press that comes before
// anyone waits for it is kept for the next wait. The one way a command hears
// Ctrl-C: as a callback, or as one side of a wait on several things
// (`co_await (work() || interrupts.async_wait(...))`). A program started
// with SIGINT ignored (a job that a shell without job control started with
// `&`) keeps it ignored: its watches are never told of a press.
#pragma once

#include <csignal>
#include <exception>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/error.hpp"
#include "platform/signals_at_entry.hpp"

namespace morvanta {

class CtrlCWatch {
 public:
  // Throws Error when the watch cannot be set up (it needs descriptors).
  explicit CtrlCWatch(boost::asio::any_io_executor executor) try : signals_(std::move(executor)) {
    if (!ignored_at_entry(SIGINT)) signals_.add(SIGINT);
  } catch (const boost::system::system_error&) {
    throw Error::from_exception(std::current_exception()).context("could not watch for Ctrl-C");
  }
  CtrlCWatch(const CtrlCWatch&) = delete;
  CtrlCWatch& operator=(const CtrlCWatch&) = delete;

  // Completes (error_code, signal number) on the watch's executor at the
  // next Ctrl-C, at once for one kept since the last wait. Any completion
  // counts as a press (a failure of the watch too) but operation_aborted:
  // the wait was cancelled, or the watch has gone. One wait at a time; a
  // press that comes after a cancelled wait is kept for the next.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto async_wait(CompletionToken&& token = {}) {
    return signals_.async_wait(std::forward<CompletionToken>(token));
  }

 private:
  boost::asio::signal_set signals_;
};

}  // namespace morvanta
