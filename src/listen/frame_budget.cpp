#include "listen/frame_budget.hpp"

#include <algorithm>
#include <utility>

namespace morvanta::listen {

FrameBudget::Share& FrameBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void FrameBudget::Share::release() noexcept {
  if (budget_) budget_->give_back(bytes_);
  budget_.reset();
  bytes_ = 0;
}

FrameBudget::FrameBudget(boost::asio::any_io_executor executor, std::size_t limit)
    : gate_(std::move(executor), boost::asio::steady_timer::time_point::max()),
      limit_(std::max<std::size_t>(limit, 1)) {}

std::shared_ptr<FrameBudget> FrameBudget::make(boost::asio::any_io_executor executor,
                                               std::size_t limit) {
  return std::shared_ptr<FrameBudget>(new FrameBudget(std::move(executor), limit));
}

FrameBudget::Share FrameBudget::take(std::size_t bytes) {
  in_hand_ += bytes;
  return Share(shared_from_this(), bytes);
}

void FrameBudget::give_back(std::size_t bytes) noexcept {
  const bool was_spent = spent();
  in_hand_ -= std::min(bytes, in_hand_);
  if (was_spent && !spent()) gate_.cancel();
}

}  // namespace morvanta::listen
