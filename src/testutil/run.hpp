// For tests: runs a coroutine to its end.
#pragma once

#include <exception>
#include <optional>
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
template <class T>
T run_to_end(boost::asio::io_context& ctx, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  using Kept = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Kept> result;
  std::exception_ptr failure;
  bool done = false;
  auto keep = [](asio::awaitable<T> t, std::optional<Kept>& out) -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      out.emplace(true);
    } else {
      out.emplace(co_await std::move(t));
    }
  };
  asio::co_spawn(ctx, keep(std::move(task), result), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  ctx.restart();
  while (!done) ctx.run_one();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The same on a private context of its own.
template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  return run_to_end(ctx, std::move(task));
}

}  // namespace morvanta::test
