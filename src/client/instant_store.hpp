// The saved temporary URLs: the token of the temporary URL last handed out
// for each server, kept in instants.json in the configuration directory
// (owner-only), so that later previews of that server resume the same URL.
// Keyed by the server key, trim_url of the server URL.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

struct InstantStore {
  std::filesystem::path path;  // the configuration directory joined with "instants.json"
};

// The store of the configuration directory, or none when there is none (the
// preview then works without saving anything).
std::optional<InstantStore> instant_store_open();

// The saved token of the server, or none. A missing or invalid file holds
// nothing; one that exists but can't be read is an error "reading {}".
std::optional<std::string> instant_get(const InstantStore& store, std::string_view key);

// Saves the token of the server, or with none removes its entry, then writes
// the whole file again (also when nothing changed; so it is created as "{}"
// when it did not exist). Invalid content is replaced; a file that exists
// but can't be read is an error "reading {}", and is left as it is.
void instant_set(const InstantStore& store, std::string_view key,
                 std::optional<std::string_view> token);

}  // namespace morvanta
