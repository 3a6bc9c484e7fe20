// Detached tasks that can all be stopped at once: the delivery handlers of
// one relay task. The group, its tasks and whoever stops them all run on one
// thread (the relay task's loop); each task has a cancellation signal of its
// own, and stopping them is a terminal cancellation of each.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace morvanta::listen {

class HandlerGroup : public std::enable_shared_from_this<HandlerGroup> {
 public:
  // Tasks run on `executor`, a single thread, which is also the only one
  // that may use the group.
  static std::shared_ptr<HandlerGroup> make(boost::asio::any_io_executor executor);

  // Starts `task`. After cancel_all it is not started at all. A handler
  // reports to its session itself: what a task cancelled by cancel_all
  // throws is dropped, and anything else it throws ends the program (see
  // failure_is_fatal).
  void spawn(boost::asio::awaitable<void> task);

  // Cancels every task still running, and every later one.
  void cancel_all();

 private:
  struct Member;
  explicit HandlerGroup(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  boost::asio::any_io_executor executor_;
  bool cancelled_ = false;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<Member>> members_;
};

}  // namespace morvanta::listen
