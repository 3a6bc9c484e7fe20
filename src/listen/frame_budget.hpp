// The bytes of the relay's frames in hand, counted against one budget for
// the whole relay task: a frame from the moment it is read until it has been
// looked at or, for a delivery, until its forward has ended and its answer
// has gone out or been dropped. A delivery of a session that has ended still
// holds its body while its forward runs, so it keeps its share after its
// session: the next session reads no further while the budget is spent.
//
// The budget, its shares and whoever waits on it all run on the relay task's
// one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvanta::listen {

class FrameBudget : public std::enable_shared_from_this<FrameBudget> {
 public:
  // Bytes counted against the budget for as long as the share lives.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }

    std::size_t bytes() const noexcept { return bytes_; }

   private:
    friend class FrameBudget;
    Share(std::shared_ptr<FrameBudget> budget, std::size_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    void release() noexcept;

    std::shared_ptr<FrameBudget> budget_;
    std::size_t bytes_ = 0;
  };

  // A budget of `limit` bytes (at least 1) whose waits run on `executor`.
  static std::shared_ptr<FrameBudget> make(boost::asio::any_io_executor executor,
                                           std::size_t limit);

  // Whether the bytes in hand have reached the limit. A frame is still read
  // while they are under it, however large: one over the budget is taken
  // alone.
  bool spent() const noexcept { return in_hand_ >= limit_; }
  std::size_t in_hand() const noexcept { return in_hand_; }

  // Counts `bytes` until the share goes.
  Share take(std::size_t bytes);

  // Waits until a share given back leaves the budget no longer spent, or
  // wake() is called, or the wait is cancelled: the waiter looks again at
  // what it waits for.
  auto changed() { return gate_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)); }

  // Ends every wait in progress (a reader whose connection has been dropped
  // must see it).
  void wake() { gate_.cancel(); }

 private:
  FrameBudget(boost::asio::any_io_executor executor, std::size_t limit);
  void give_back(std::size_t bytes) noexcept;

  // A timer that never runs out: its waits end only when cancelled.
  boost::asio::steady_timer gate_;
  const std::size_t limit_;
  std::size_t in_hand_ = 0;
};

}  // namespace morvanta::listen
