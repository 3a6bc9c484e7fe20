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

// Runs the view until the quit key (q, Esc, Ctrl+C), a SIGINT (Ctrl-C
// outside raw mode, or `kill -INT`) or until the relay task's last report
// (Ended) comes; the terminal is given back on every way out. Gives the
// relay task's end when that is what ended the view, none otherwise.
// SIGTERM and SIGHUP end the view too, and then the process by that
// signal. SIGTSTP gives the terminal back and stops the process; on
// continuing the view takes it again and draws the whole frame. The caller
// arms no Ctrl-C watch of its own meanwhile and has no handler of these
// signals that must stay. The screen is driven from a thread of its own,
// which alone draws, so neither a slow terminal nor the user's editor holds
// up the runtime: the relay, its deliveries and the view's own requests go
// on. The signals are heard on another thread, which never blocks: when the
// screen's thread is held in a write to a terminal that takes no output,
// SIGTERM, SIGHUP and SIGINT still end the process within a few seconds,
// the terminal's modes given back. While the user's editor has the
// terminal, Ctrl-C is the editor's, and SIGTERM or SIGHUP end the editor
// before the program. Once the view has quit, the replays and resends it
// started are waited for (each within its own time limit) before this
// returns. Drawing is coalesced: a burst of reports gives at most one frame
// per screen refresh, and the reports that wait meanwhile are kept to what
// the view will show (see RelayBacklog). Errors, before anything is drawn:
// no terminal to read keys from, or one the view cannot use (both say to
// use --plain, see tui::Screen); later, the keys cannot be read.
boost::asio::awaitable<std::optional<Error>> live_view_loop(ApiClient client,
                                                            const listen::ListenContext& context,
                                                            listen::RelayReportReceiver reports);

}  // namespace morvanta::live
