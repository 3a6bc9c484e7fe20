// The desktop's credential store: the Secret Service (GNOME Keyring, KWallet
// and others) over the session D-Bus, through libsecret.
//
// Entries belong to the schema "morvanta" and are found by their target name;
// they also carry a user name. Every call blocks the calling thread, but never
// for long: each one gives up after a few seconds, and nothing here ever asks
// the user anything (a locked keyring is not unlocked, a prompt is refused).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// Whether the Secret Service can be used. Decided on the first call in the
// process (later calls, from any thread, read the answer): false without a
// session bus (DBUS_SESSION_BUS_ADDRESS unset or empty, or nothing answering
// at that address), when libsecret cannot be loaded (it is loaded here, on
// first use, not at start-up), when no Secret Service answers within two
// seconds, and when it has no default collection or that collection is
// locked.
bool secret_store_usable();

// The same decision made afresh, not remembered, within `bound`.
bool secret_store_probe(std::chrono::milliseconds bound);

// The secret of the entry with this target name, or none when there is no
// such entry. Throws Error when the service fails, does not answer in time,
// holds the entry only in a locked collection, or holds a secret that is not
// UTF-8 text. Needs secret_store_usable().
std::optional<std::string> secret_store_read(std::string_view target);

// Creates the entry, or replaces the secret of the one with this target name,
// in the default collection. Throws Error on failure.
void secret_store_write(std::string_view target, std::string_view user, std::string_view secret);

// Deletes the entries with this target name. False when there was none;
// throws Error when one could not be deleted.
bool secret_store_delete(std::string_view target);

}  // namespace morvanta
