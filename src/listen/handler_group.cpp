#include "listen/handler_group.hpp"

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace morvanta::listen {

namespace asio = boost::asio;

struct HandlerGroup::Member {
  // Emitted and connected only on the group's executor.
  asio::cancellation_signal signal;
};

std::shared_ptr<HandlerGroup> HandlerGroup::make(asio::any_io_executor executor) {
  return std::shared_ptr<HandlerGroup>(new HandlerGroup(std::move(executor)));
}

void HandlerGroup::spawn(asio::awaitable<void> task) {
  auto member = std::make_shared<Member>();
  std::uint64_t id = 0;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    cancelled = cancelled_;
    if (!cancelled) members_.emplace(id, member);
  }
  if (cancelled) return;  // never started: the group is stopping
  asio::co_spawn(
      executor_, std::move(task),
      asio::bind_cancellation_slot(
          member->signal.slot(),
          [group = weak_from_this(), id, member](std::exception_ptr) {
            // A handler's failure has nobody to go to: its answer is what
            // the session waits for, and the session may be gone.
            if (auto g = group.lock()) g->remove(id);
          }));
}

void HandlerGroup::cancel_all() {
  std::vector<std::shared_ptr<Member>> members;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    members.reserve(members_.size());
    for (auto& [id, member] : members_) members.push_back(member);
  }
  for (auto& member : members) {
    asio::post(executor_, [member] { member->signal.emit(asio::cancellation_type::terminal); });
  }
}

void HandlerGroup::remove(std::uint64_t id) {
  std::shared_ptr<Member> member;
  std::lock_guard lock(mutex_);
  auto it = members_.find(id);
  if (it != members_.end()) {
    member = std::move(it->second);
    members_.erase(it);
  }
}

}  // namespace morvanta::listen
