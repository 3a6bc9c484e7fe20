// The full-screen live view of `listen`: it owns the terminal while it runs,
// shows the relay's reports and the stored events, and carries out what the
// keys ask for through background tasks.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "client/api_client.hpp"
#include "listen/relay_session.hpp"
#include "listen/setup.hpp"
#include "platform/error.hpp"

namespace morvanta::live {

// Runs the view until a quit key (q, Esc, Ctrl+C), SIGINT or the relay
// task's end (its last report), and gives the terminal back, as found, on
// every way out. Gives the relay task's end when that ended the view, none
// otherwise. SIGTERM, SIGHUP and every other signal whose default action
// ends the process (SIGUSR1, SIGALRM, SIGXCPU, ...) end the view, then the
// process by that signal, within a few seconds even on a terminal that
// takes no output. SIGTSTP gives the terminal back and stops; on continuing
// the view takes it again. A signal the program was started with ignored
// stays ignored. The caller arms no Ctrl-C watch of its own meanwhile and keeps
// no handler of these signals that must stay. Once the view has quit, the
// replays and resends it started are waited for, each within its own time
// limit, before this returns. Errors, before anything is drawn: no terminal
// to read keys from, or one the view cannot use (both say to use --plain);
// later, the keys cannot be read. See README.md, "The live view's loop".
boost::asio::awaitable<std::optional<Error>> live_view_loop(ApiClient client,
                                                            const listen::ListenContext& context,
                                                            listen::RelayReportReceiver reports);

}  // namespace morvanta::live
