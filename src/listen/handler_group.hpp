// Detached tasks that can all be stopped at once: the delivery handlers of
// one relay task. They run on the group's executor, one thread (the relay
// task's loop) or a strand, each with a cancellation signal of its own;
// stopping them is a terminal cancellation of each, emitted there.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace morvanta::listen {

class HandlerGroup : public std::enable_shared_from_this<HandlerGroup> {
 public:
  // Tasks run on `executor`, which must be a strand (or a single thread).
  static std::shared_ptr<HandlerGroup> make(boost::asio::any_io_executor executor);

  // Starts `task`. After cancel_all it is not started at all. What the task
  // throws is dropped: a handler reports through its session's queue.
  void spawn(boost::asio::awaitable<void> task);

  // Cancels every task still running, and every later one. Any thread.
  void cancel_all();

 private:
  struct Member;
  explicit HandlerGroup(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  void remove(std::uint64_t id);

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<Member>> members_;
};

}  // namespace morvanta::listen
