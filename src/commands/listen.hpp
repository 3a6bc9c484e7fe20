// `listen`: the temporary-URL preview when a target is given, otherwise the
// signed-in flow (settings file, set-up, relay task and the display of its
// reports), and the plain-line loop that shows the relay's reports.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "client/api_client.hpp"
#include "client/server_config.hpp"
#include "commands/args.hpp"
#include "http/url.hpp"
#include "listen/relay_task.hpp"
#include "listen/setup.hpp"
#include "platform/ctrl_c_watch.hpp"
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

// The plain lines of `listen`: the ready line on every join, one line per
// handled delivery (and one per target when there are several), and the
// reconnect notices on standard error. Waits on one queue that carries
// Ctrl-C, the relay task's end (its last report) and the writer's notices;
// the lines are written from a thread of their own, so Ctrl-C is heard at
// once whatever the output does. Ends with success on Ctrl-C, once the
// lines made before it are out (as long as the output takes them; see
// BackgroundOutput), or with the relay task's error once the task has ended
// and the lines before its end are out; a write that fails ends it with
// "writing to standard output" (or error). Past 1 MiB of lines waiting to
// be written to one output, its oldest go, with a notice on standard error
// that counts them; an output nobody reads holds back none of the other's.
boost::asio::awaitable<void> plain_line_loop(const listen::ListenContext& context,
                                             listen::RelayReportReceiver reports,
                                             CtrlCWatch& interrupts);

}  // namespace morvanta
