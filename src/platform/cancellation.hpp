// Whether a coroutine's wait was cancelled: the one place this program reads
// its own cancellation. It is read from the cancellation state of the
// coroutine, never off the error code that a failure shows: Asio reports a
// socket that could not be opened as operation_aborted too, and a library
// may end a wait with any code.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

namespace morvanta {

// Whether the coroutine whose state `state` is (co_await
// this_coro::cancellation_state, read once where a catch handler, which
// cannot await, needs it) has been cancelled.
inline bool is_cancelled(const boost::asio::cancellation_state& state) noexcept {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

// Whether the coroutine that awaits this has been cancelled.
inline boost::asio::awaitable<bool> cancelled_now() {
  co_return is_cancelled(co_await boost::asio::this_coro::cancellation_state);
}

}  // namespace morvanta
