// A hook for the benchmark of the live view: the loop, counting what it
// does. Not for the program itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "client/api_client.hpp"
#include "listen/relay_session.hpp"
#include "listen/setup.hpp"
#include "platform/error.hpp"

namespace morvanta::live {

// What one run of the view did.
struct LiveViewStats {
  std::atomic<std::uint64_t> frames{0};      // frames drawn
  std::atomic<std::uint64_t> turns{0};       // messages taken from the inbox
  std::atomic<std::uint64_t> reports{0};     // relay reports taken
  std::atomic<std::uint64_t> drawing_us{0};  // time spent drawing frames
};

// live_view_loop, counting into `stats` (null: not counted).
boost::asio::awaitable<std::optional<Error>> live_view_loop(ApiClient client,
                                                            const listen::ListenContext& context,
                                                            listen::RelayReportReceiver reports,
                                                            LiveViewStats* stats);

}  // namespace morvanta::live
