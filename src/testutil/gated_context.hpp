// For tests: an execution context that holds whatever is posted to it at a
// gate, so that a test can shut the context down while another thread is in
// the middle of a post, and see whether the post came too late.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace morvanta::test {

class GatedContext : public boost::asio::execution_context {
 public:
  class Executor {
   public:
    explicit Executor(GatedContext& context) noexcept : context_(&context) {}

    GatedContext& query(boost::asio::execution::context_t) const noexcept { return *context_; }
    Executor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
    Executor require(boost::asio::execution::outstanding_work_t::tracked_t) const noexcept {
      return *this;
    }
    Executor require(boost::asio::execution::outstanding_work_t::untracked_t) const noexcept {
      return *this;
    }
    // Waits at the gate, then queues `f` (never runs it).
    template <class F>
    void execute(F f) const {
      auto held = std::make_shared<F>(std::move(f));
      context_->arrive([held] { (*held)(); });
    }
    friend bool operator==(const Executor& a, const Executor& b) noexcept {
      return a.context_ == b.context_;
    }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

   private:
    GatedContext* context_;
  };

  ~GatedContext() {
    open();
    std::deque<std::function<void()>> queued;
    {
      std::lock_guard lock(mutex_);
      queued.swap(queued_);
    }
  }

  Executor executor() noexcept { return Executor(*this); }

  // Whether a post has reached the gate within `limit`.
  bool wait_for_post(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return at_gate_ > 0; });
  }

  // Lets every post through, now and from now on.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    arrived_.notify_all();
  }

  // Shuts the context's services down, as its destruction does first.
  void shut_down() {
    shutdown();
    std::lock_guard lock(mutex_);
    shut_down_ = true;
  }

  // A post got through the gate after shut_down() had ended.
  bool posted_after_shutdown() {
    std::lock_guard lock(mutex_);
    return late_;
  }

  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queued_.size();
  }

 private:
  void arrive(std::function<void()> f) {
    std::unique_lock lock(mutex_);
    ++at_gate_;
    arrived_.notify_all();
    arrived_.wait(lock, [&] { return open_; });
    --at_gate_;
    if (shut_down_) late_ = true;
    queued_.push_back(std::move(f));
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  int at_gate_ = 0;
  bool open_ = false;
  bool shut_down_ = false;
  bool late_ = false;
  std::deque<std::function<void()>> queued_;
};

}  // namespace morvanta::test
