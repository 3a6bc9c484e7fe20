/*
 * Turns one pushed event into a payload and a report, by one of three paths chosen on the number
 * of targets. No target yields a failed payload at once, one target is awaited directly, and
 * several run as a parallel group on the caller's executor. On each path the report takes its
 * identifying fields from the push first and the outcomes, if any, afterwards.
 */
#include "listen/delivery.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvanta::listen {

namespace asio = boost::asio;

asio::awaitable<HandledDelivery> handle_delivery(std::vector<Url> targets, records::Push push,
                                                 ForwardClient client) {
  // Moves out only the identifying fields; push.request stays intact for the paths below.
  DeliveryReport report{{}, std::move(push.event_id), std::move(push.source_id),
                        std::move(push.event_type), push.attempt};
  if (targets.empty()) {
    co_return HandledDelivery{
        ResponsePayload::failed(std::move(push.request.id), std::string(no_target_error)),
        std::move(report)};
  }

  if (targets.size() == 1) {  // the usual case, without the group's tasks
    ForwardResult result = co_await forward_event(std::move(client), std::move(targets.front()),
                                                  std::move(push.request));
    report.outcomes.push_back(std::move(result.outcome));
    co_return HandledDelivery{std::move(result.payload), std::move(report)};
  }

  auto executor = co_await asio::this_coro::executor;
  // The group needs results it can default-construct, which a forward's
  // result (holding a URL) is not.
  auto forward = [&](Url target) {
    // Deferred, so no forward starts until the group launches it. Client, URL and request are
    // by-value parameters, kept in the coroutine's frame; the request is copied because every
    // target needs one.
    return asio::co_spawn(
        executor,
        [](ForwardClient c, Url t, records::Relayed r) -> asio::awaitable<std::optional<ForwardResult>> {
          co_return co_await forward_event(std::move(c), std::move(t), std::move(r));
        }(client, std::move(target), push.request),
        asio::deferred);
  };
  std::vector<decltype(forward(targets.front()))> operations;
  operations.reserve(targets.size());
  for (auto& target : targets) operations.push_back(forward(std::move(target)));
  auto [order, errors, results] =
      co_await asio::experimental::make_parallel_group(std::move(operations))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;  // results come back in target order whatever order they finish in
  // Checked before the results are read, since a forward that threw leaves its optional empty.
  // With targets 1 and 2 both throwing, target 1's exception is rethrown, after all have finished,
  // and no report is returned.
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }

  report.outcomes.reserve(results.size());
  for (auto& result : results) report.outcomes.push_back(std::move(result->outcome));
  co_return HandledDelivery{std::move(results.front()->payload), std::move(report)};
}

}  // namespace morvanta::listen
