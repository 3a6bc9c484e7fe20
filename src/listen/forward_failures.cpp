/*
 * Builds the errors that end an exchange with a local target, and wraps the name lookup so that
 * its failures are thrown as those errors and a caller gets back only a lookup that succeeded.
 */
#include "listen/forward_failures.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/cancellation.hpp"

namespace morvanta::listen {

namespace asio = boost::asio;

Error cancelled() {
  return Error::io(std::make_error_code(std::errc::operation_canceled), "the request was cancelled");
}

Error timed_out() { return Error::http_client(HttpFailure::timeout, "the request timed out"); }

Error not_valid_http(std::string_view how) {
  return Error::not_http(std::string(how), "the target's answer");
}

// The message is a temporary that lives until the call returns; the other overload copies it.
Error not_valid_http(const boost::system::error_code& ec) { return not_valid_http(ec.message()); }

asio::awaitable<LookedUp> look_up(KeptNames& names, const std::string& host, std::uint16_t port,
                                  std::chrono::steady_clock::time_point deadline, const char* what) {
  std::optional<LookedUp> looked_up = co_await names.look_up_until(host, port, deadline);
  if (!looked_up) throw timed_out();
  // Checked before the lookup's own error, so that a cancelled request doesn't end as a failure to
  // connect.
  if (is_cancelled(co_await asio::this_coro::cancellation_state)) throw cancelled();
  if (looked_up->error) {
    // `what` only words the message: "host" gives "could not resolve the host `dev.test`".
    throw Error::http_client(HttpFailure::connect,
                             std::string("could not resolve the ") + what + " `" + host + "`")
        .caused_by(Error::io(looked_up->error, looked_up->error.message()));
  }
  co_return std::move(*looked_up);
}

}  // namespace morvanta::listen
