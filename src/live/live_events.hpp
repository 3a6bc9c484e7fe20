// How what reaches the live view's loop changes the view: the relay's
// reports and the answers of the background tasks. Plain state changes; the
// loop does the waiting and the drawing.
#pragma once

#include <optional>
#include <string>

#include "listen/relay_session.hpp"
#include "live/live_tasks.hpp"
#include "live/live_view.hpp"
#include "live/relay_backlog.hpp"
#include "live/resend_draft.hpp"

namespace morvanta::live {

// Connected: the status "connected". Reconnecting: "reconnecting: {}" with
// the message less its trailing dots. Handled: the report merged.
void apply_relay_report(LiveView& view, listen::RelayReport event);

// What applying the batch's reports one by one would do, the relay's end
// aside (the loop ends the view on it): the status, and each event's
// reports merged, a new row with the time its event's first report came.
// Events left out of the backlog are told in the notice:
// "{} deliveries are not listed: the screen fell behind."
void apply_relay_batch(LiveView& view, RelayBacklogBatch batch);

// The outcome goes to the `sent` list of the event's row (dropped when the
// row has gone); the notice is cleared either way.
void apply_local_send(LiveView& view, LocalSendResult result);

// The event's details become the event or the error text.
void apply_loaded_event(LiveView& view, LoadedEvent loaded);

// What a send or a resend of the event needs, once its details have loaded.
std::optional<ResendDraft> draft_for(const LiveView& view, const std::string& event_id);

}  // namespace morvanta::live
