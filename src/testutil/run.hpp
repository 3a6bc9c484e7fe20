// For tests: runs a coroutine to its end.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace morvanta::test {

// Runs `task` on `ctx` until it ends, running whatever else the context has
// to do meanwhile (a server it also runs keeps running, and is not waited
// for); then its result, or its exception rethrown. The context may be
// used again after.
//
// A context that stops before the task has ended (it ran out of work, or
// someone stopped it) can never end it: that throws std::logic_error at once
// rather than waiting for ever.
template <class T>
T run_to_end(boost::asio::io_context& ctx, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  using Kept = std::conditional_t<std::is_void_v<T>, bool, T>;
  // Shared with the task, which may outlive this call when it throws.
  struct Outcome {
    std::optional<Kept> result;
    std::exception_ptr failure;
    bool done = false;
  };
  auto outcome = std::make_shared<Outcome>();
  auto keep = [](asio::awaitable<T> t, std::shared_ptr<Outcome> out) -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      out->result.emplace(true);
    } else {
      out->result.emplace(co_await std::move(t));
    }
  };
  asio::co_spawn(ctx, keep(std::move(task), outcome), [outcome](std::exception_ptr e) {
    outcome->failure = e;
    outcome->done = true;
  });
  ctx.restart();
  while (!outcome->done) {
    if (ctx.run_one() == 0) {
      throw std::logic_error("run_to_end: the context stopped before the task ended");
    }
  }
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->result);
}

// The same on a private context of its own.
template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  return run_to_end(ctx, std::move(task));
}

}  // namespace morvanta::test
