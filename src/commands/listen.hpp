// `listen`: the temporary-URL preview when a target is given, otherwise the
// signed-in flow (settings file, set-up, relay task and the display of its
// reports), and the plain-line loop that shows the relay's reports.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "client/api_client.hpp"
#include "client/server_config.hpp"
#include "commands/args.hpp"
#include "http/url.hpp"
#include "listen/relay_task.hpp"
#include "listen/setup.hpp"
#include "platform/error.hpp"
#include "platform/unbounded_channel.hpp"

namespace morvanta {

// The whole command. `project` and `environment` are those of the command
// line (or their environment variables). Errors: "--source and
// --event-type need --forward (and `morvanta login`).", "no working
// directory", and those of the steps.
boost::asio::awaitable<void> listen_command(ServerConfig config, ListenArgs args,
                                            std::optional<std::string> project,
                                            std::optional<std::string> environment);

// `listen <target>` without an account: obtains the temporary URL, prints
// where it forwards, starts the relay task for it and prints plain lines
// until Ctrl-C (success) or the end of the task (its result).
boost::asio::awaitable<void> instant_preview(ServerConfig config, Url target, bool fresh);

// Ctrl-C, watched from construction to destruction. A press is kept until
// a wait takes it, so a press that comes while a wait is being cancelled in
// favour of another event is not lost.
class CtrlCWatch {
 public:
  explicit CtrlCWatch(boost::asio::any_io_executor executor);
  CtrlCWatch(const CtrlCWatch&) = delete;
  CtrlCWatch& operator=(const CtrlCWatch&) = delete;

  // Holds a value once Ctrl-C has been pressed.
  UnboundedReceiver<int>& presses() noexcept { return presses_; }

 private:
  boost::asio::signal_set signals_;
  UnboundedReceiver<int> presses_;
};

// What one wait of a plain-line loop found.
struct ListenSelectOutput {
  struct Interrupted {};  // Ctrl-C
  struct TaskEnded {      // the relay task's result
    Error result;
  };
  struct Report {  // the relay's next report
    listen::RelayEvent event;
  };
  std::variant<Interrupted, TaskEnded, Report> value;
};

// One wait over Ctrl-C, the end of the relay task and the next report,
// tried in a random cyclic order each time so that none of them starves the
// others. A closed report queue drops out of the wait instead of completing
// it. The watch lives across the waits, so that no Ctrl-C is lost.
boost::asio::awaitable<ListenSelectOutput> listen_select(CtrlCWatch& interrupts,
                                                         const listen::RelayTask& task,
                                                         listen::RelayEventReceiver& events);

// The plain lines of `listen`: the ready line on every join, one line per
// handled delivery (and one per target when there are several), and the
// reconnect notices on standard error. Ends with success on Ctrl-C, or with
// the relay task's error when the task ends.
boost::asio::awaitable<void> plain_line_loop(const listen::ListenContext& context,
                                             const listen::RelayTask& task,
                                             listen::RelayEventReceiver& events,
                                             CtrlCWatch& interrupts);

// After the live view has returned: a relay task that has ended gives its
// result (its error), also one whose end is a moment behind the close of its
// report queue; one that still runs is aborted and awaited for at most 2 s.
boost::asio::awaitable<void> finish_after_view(listen::RelayTask& task);

}  // namespace morvanta
