#include "listen/handler_group.hpp"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "platform/fatal_error.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;

struct HandlerGroup::Member {
  asio::cancellation_signal signal;
};

std::shared_ptr<HandlerGroup> HandlerGroup::make(asio::any_io_executor executor) {
  return std::shared_ptr<HandlerGroup>(new HandlerGroup(std::move(executor)));
}

void HandlerGroup::spawn(asio::awaitable<void> task) {
  if (cancelled_) return;  // never started: the group is stopping
  const std::uint64_t id = next_id_++;
  auto member = std::make_shared<Member>();
  members_.emplace(id, member);
  asio::co_spawn(executor_, std::move(task),
                 asio::bind_cancellation_slot(
                     member->signal.slot(),
                     [group = weak_from_this(), id, member](std::exception_ptr failure) {
                       auto g = group.lock();
                       if (g) g->members_.erase(id);
                       // A handler answers its delivery itself, failures
                       // included; one cancelled with the group has nothing
                       // to answer. Any other end (memory that ran out) would
                       // leave its delivery unanswered without a word: it
                       // ends the program.
                       if (failure && g && !g->cancelled_) failure_is_fatal(failure);
                     }));
}

void HandlerGroup::cancel_all() {
  cancelled_ = true;
  // Emitted from a turn of their own, not from inside whoever stops the
  // group (often a frame being unwound).
  for (const auto& entry : members_) {
    asio::post(executor_, [member = entry.second] {
      member->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

}  // namespace morvanta::listen
