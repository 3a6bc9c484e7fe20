// The forward client's own kept-alive connections to plain-http targets
// that no proxy applies to, and the exchange of one request and its answer
// over them (what it promises is said in forward_client.hpp). The pool lives
// on its executor, and each exchange runs there; an exchange keeps the pool
// alive until it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/http_client.hpp"
#include "http/name_lookup.hpp"
#include "http/url.hpp"
#include "listen/forward_client.hpp"

namespace morvanta::listen {

class ForwardPool : public std::enable_shared_from_this<ForwardPool> {
 public:
  // `names` is what the targets' and proxies' names resolved to, shared
  // with libcurl's way.
  ForwardPool(boost::asio::any_io_executor executor, ForwardSettings settings,
              std::shared_ptr<KeptNames> names);

  // Where the pool and its connections live.
  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }

  // Connections the pool has opened so far.
  std::size_t connections_opened() const noexcept { return opened_; }

  // One request and its answer over a connection of the pool, run on its
  // executor. The answer is read while the request is written. A final
  // answer that comes before the whole request has gone is the answer:
  // from 300 on, or when it says the connection will close, the rest is not
  // sent; otherwise the rest of the request still goes, and the exchange
  // ends once both are whole, as libcurl has it. Once the whole answer is
  // in, it is the outcome: a write that fails before or after it (the
  // target closed the connection under the body), or the time-out while
  // the rest still goes, changes nothing; a cancellation is still one. The
  // connection goes back to the pool only after a whole answer, to a
  // request sent whole before it came, that leaves it clean and after which
  // nothing can still come: not after an answer that has no body by its
  // status or by its request (a target may still write one, which would be
  // taken for the next answer). Any other way out closes the connection,
  // which ends a write still under way.
  static boost::asio::awaitable<HttpResponse> exchange(std::shared_ptr<ForwardPool> pool,
                                                       ForwardRequest request);

  struct Connection;  // a connection of the pool (forward_pool.cpp)

 private:
  using Clock = std::chrono::steady_clock;

  // An exchange in progress, by when it must be done.
  struct InFlight {
    Clock::time_point deadline;
    Connection* connection;
  };
  using InFlightList = std::list<InFlight>;
  using Idle = std::deque<std::shared_ptr<Connection>>;  // oldest first
  class Watched;

  // The most recently used idle connection that is still good, if any.
  std::shared_ptr<Connection> take(const std::string& key);
  void give_back(const std::string& key, std::shared_ptr<Connection> connection);
  void drop_stale(Idle& idle) const;

  // Time-outs. Every exchange has the same time-out, so those in flight,
  // kept in the order they started, are also in the order of their
  // deadlines: one timer, set for the first deadline, serves them all, and
  // an exchange costs no timer of its own. Once a deadline has passed, the
  // exchange's connection is closed, which ends what it waits for.
  void watch(Connection& connection, Clock::time_point deadline);
  void unwatch(Connection& connection);
  void set_deadline_timer();
  void on_deadline();

  // Connects within the exchange's time-out to the first of the target's
  // addresses that takes the connection (connect_first), or fails with
  // connect_first's most telling failure. The name's lookup is bounded by
  // the same deadline, and left to run on unseen when the time is up. When
  // every address that was kept from an earlier lookup fails (but for want
  // of a socket of our own), the name is sent to be looked up again, at
  // once: its new addresses, if they are not the same ones in whatever
  // order, are tried in turn; a lookup that fails or comes too late leaves
  // the failure as it was, and the kept addresses in place.
  boost::asio::awaitable<void> connect(Connection& connection, const Url& url, Clock::time_point deadline);

  boost::asio::any_io_executor executor_;
  ForwardSettings settings_;
  std::shared_ptr<KeptNames> names_;
  std::unordered_map<std::string, Idle> pools_;  // by "host:port"
  std::size_t opened_ = 0;
  InFlightList in_flight_;  // oldest first
  boost::asio::steady_timer deadline_timer_;
  bool deadline_timer_set_ = false;
};

}  // namespace morvanta::listen
