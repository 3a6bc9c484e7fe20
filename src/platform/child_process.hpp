// Waiting for a child process from a coroutine.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

namespace morvanta {

// Waits for the child `pid` to end without holding a thread (a pidfd, or a
// short poll on kernels without one) and reaps it; its wait status, as
// waitpid gives it. Throws an I/O error when the child cannot be waited for.
boost::asio::awaitable<int> wait_for_child(pid_t pid);

}  // namespace morvanta
