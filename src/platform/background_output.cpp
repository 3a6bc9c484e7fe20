#include "platform/background_output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/file_descriptor.hpp"
#include "platform/standard_output.hpp"

namespace morvanta {

namespace {

struct Item {
  StdStream stream = StdStream::out;
  std::string text;
  bool flush = false;  // a flush request, no text
};

}  // namespace

struct BackgroundOutput::State {
  Notify notify;
  std::size_t limit = 0;
  int out = 1;
  int err = 2;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> queue;
  std::size_t bytes = 0;
  std::size_t dropped_lines = 0;
  bool closing = false;
  bool failed = false;

  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !queue.empty() || dropped_lines > 0 || closing; });
        if (dropped_lines > 0) {
          item.stream = StdStream::err;
          item.text = fmt::format("Output could not keep up: {} lines not shown.\n", dropped_lines);
          dropped_lines = 0;
        } else if (!queue.empty()) {
          item = std::move(queue.front());
          queue.pop_front();
          bytes -= item.text.size();
        } else {
          return;  // closing, and all written
        }
      }
      if (item.flush) {
        notify(std::nullopt);
        continue;
      }
      const bool out_stream = item.stream != StdStream::err;
      try {
        write_all(out_stream ? out : err, item.text);
      } catch (Error& e) {
        Error failure = std::move(e).context(
            std::string(out_stream ? writing_standard_output : writing_standard_error));
        {
          std::lock_guard lock(mutex);
          failed = true;
          queue.clear();
          bytes = 0;
        }
        notify(std::move(failure));
        return;
      }
    }
  }
};

BackgroundOutput::BackgroundOutput(Notify notify, std::size_t limit, int out, int err)
    : state_(std::make_shared<State>()) {
  state_->notify = std::move(notify);
  state_->limit = limit;
  state_->out = out;
  state_->err = err;
  std::thread([state = state_] { state->run(); }).detach();
}

BackgroundOutput::~BackgroundOutput() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_one();
}

void BackgroundOutput::write(StdStream stream, std::string text) {
  // The writer is woken once the lock is let go, so that it does not wake
  // only to wait for the lock.
  std::unique_lock lock(state_->mutex);
  if (state_->failed) return;
  state_->bytes += text.size();
  state_->queue.push_back(Item{stream, std::move(text), false});
  // The oldest texts go first, the newest always stays.
  for (auto it = state_->queue.begin();
       state_->bytes > state_->limit && it != std::prev(state_->queue.end());) {
    if (it->flush) {
      ++it;
      continue;
    }
    state_->dropped_lines += static_cast<std::size_t>(std::count(it->text.begin(), it->text.end(), '\n'));
    state_->bytes -= it->text.size();
    it = state_->queue.erase(it);
  }
  lock.unlock();
  state_->wake.notify_one();
}

void BackgroundOutput::flush() {
  std::unique_lock lock(state_->mutex);
  if (state_->failed) return;
  state_->queue.push_back(Item{StdStream::out, {}, true});
  lock.unlock();
  state_->wake.notify_one();
}

}  // namespace morvanta
