// The runtime beneath a strand.
//
// A command's own flow runs on a strand of the runtime, so that its waits on
// several things at once never race their own cancellation. Tasks that it
// starts to run beside it belong on the runtime itself, each with strands of
// its own (or, like the relay, a loop thread started from the runtime), not
// on the command's strand, where they would take turns with the command and
// with each other.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace morvanta {

// The executor that `executor` is a strand of, or `executor` itself when it
// is no strand of ours.
inline boost::asio::any_io_executor
runtime_executor(const boost::asio::any_io_executor &executor) {
  namespace asio = boost::asio;
  if (auto *s =
          executor.target<asio::strand<asio::thread_pool::executor_type>>()) {
    return s->get_inner_executor();
  }
  if (auto *s =
          executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return s->get_inner_executor();
  }
  if (auto *s = executor.target<asio::strand<asio::any_io_executor>>()) {
    return s->get_inner_executor();
  }
  return executor;
}

} // namespace morvanta
