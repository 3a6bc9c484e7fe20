// The sign-in token of each server, kept between runs: in the desktop's
// Secret Service when it is usable and allowed, otherwise in credentials.json
// in the configuration directory (owner-only).
//
// Entries are keyed by the server key, trim_url of the server URL (the API
// base URL plays no part). A keyring entry's target name is the key followed
// by ".morvanta", its user name the key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// A plain value, built afresh by each command that needs it.
struct CredentialStore {
  std::filesystem::path path;  // the configuration directory joined with "credentials.json"
  bool use_keychain = true;    // false only when MORVANTA_KEYCHAIN is exactly "0"
};

// The store of the configuration directory, or none when there is none.
std::optional<CredentialStore> credential_store_open();

// As credential_store_open, failing with "no config directory to keep the
// login in; set MORVANTA_CONFIG_DIR".
CredentialStore require_credential_store();

// The token of the server, or none. A keyring that fails, or has no entry,
// leaves the look-up to the file; a file that isn't JSON of strings holds
// nothing, and one that exists but can't be read is an error "reading {}".
// A token that is not visible ASCII (a line break would add request
// headers) is an error "the token stored for {key} is not a valid token;
// sign in again with `morvanta login`".
std::optional<std::string> credential_get(const CredentialStore& store, std::string_view key);

// Stores the token: in the keyring when it takes it (then the key is also
// taken out of the file, whose failure to be rewritten is the error), else in
// the file. Gives the file's path when the token went there, none when it
// went to the keyring. Fails when the file exists but can't be read, rather
// than replace tokens it could not see.
std::optional<std::filesystem::path> credential_set(const CredentialStore& store,
                                                    std::string_view key, std::string_view token);

// Checks, before a sign-in, that its token can be kept: with the keyring in
// use nothing (a keyring that takes no token is rare, and the sign-in then
// signs the token out again); otherwise that credentials.json can be
// rewritten, with the errors of check_string_map_writable ("creating {}",
// "reading {}", "writing {}").
void credential_check_writable(const CredentialStore& store);

// Removes the server's token from the keyring and from the file. Having no
// entry in either is not an error; a keyring that fails to delete an entry,
// or a file that can't be read or rewritten, is.
void credential_delete(const CredentialStore& store, std::string_view key);

}  // namespace morvanta
