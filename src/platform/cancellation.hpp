// Whether a coroutine's wait was cancelled: the one place this program reads
// its own cancellation. It is read from the cancellation state of the
// coroutine, never off the error code that a failure shows: Asio reports a
// socket that could not be opened as operation_aborted too, and a library
// may end a wait with any code.
#pragma once

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>

namespace morvanta {

// Whether the coroutine whose cancellation state is `state` has been
// cancelled:
//
//   if (is_cancelled(co_await asio::this_coro::cancellation_state)) ...
//
// The state may also be read once beforehand, where a catch handler, which
// cannot await, needs it. (Not a coroutine of its own: once cancelled, a
// coroutine's next co_await of another throws, before it could tell.)
inline bool is_cancelled(const boost::asio::cancellation_state& state) noexcept {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace morvanta
