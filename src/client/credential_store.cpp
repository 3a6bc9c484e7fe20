#include "client/credential_store.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "client/string_map_file.hpp"
#include "platform/ascii.hpp"
#include "platform/config_dir.hpp"
#include "platform/error.hpp"
#include "platform/secret_store.hpp"

namespace morvanta {
namespace {

std::string keyring_target(std::string_view key) { return std::string(key) + ".morvanta"; }

bool keyring_on(const CredentialStore& store) {
  return store.use_keychain && secret_store_usable();
}

// Takes the key out of the file; leaves the file alone (not even creating it)
// when the key is not in it.
void credential_file_remove(const std::filesystem::path& path, std::string_view key) {
  update_string_map(path, [&](StringMap& map) { return map.erase(std::string(key)) > 0; });
}

}  // namespace

std::optional<CredentialStore> credential_store_open() {
  std::optional<std::filesystem::path> dir = config_dir();
  if (!dir) return std::nullopt;
  const char* keychain = std::getenv("MORVANTA_KEYCHAIN");
  return CredentialStore{*dir / "credentials.json",
                         keychain == nullptr || std::strcmp(keychain, "0") != 0};
}

CredentialStore require_credential_store() {
  std::optional<CredentialStore> store = credential_store_open();
  if (!store) throw Error("no config directory to keep the login in; set MORVANTA_CONFIG_DIR");
  return *std::move(store);
}

std::optional<std::string> credential_get(const CredentialStore& store, std::string_view key) {
  std::optional<std::string> token;
  if (keyring_on(store)) {
    try {
      token = secret_store_read(keyring_target(key));
    } catch (const Error&) {
      // A keyring that fails leaves the look-up to the file.
    }
  }
  if (!token) {
    StringMap map = read_string_map(store.path);
    auto found = map.find(std::string(key));
    if (found == map.end()) return std::nullopt;
    token = std::move(found->second);
  }
  // It goes into a request header: a line break in it would add headers.
  if (!is_visible_ascii(*token)) {
    throw Error(fmt::format(
        "the token stored for {} is not a valid token; sign in again with `morvanta login`", key));
  }
  return token;
}

std::optional<std::filesystem::path> credential_set(const CredentialStore& store,
                                                    std::string_view key, std::string_view token) {
  if (keyring_on(store)) {
    bool stored = false;
    try {
      secret_store_write(keyring_target(key), key, token);
      stored = true;
    } catch (const Error&) {
      // A keyring that fails to take the token leaves it to the file.
    }
    if (stored) {
      // An older token of the server in the file must not outlive this one.
      credential_file_remove(store.path, key);
      return std::nullopt;
    }
  }
  update_string_map(store.path, [&](StringMap& map) {
    map.insert_or_assign(std::string(key), std::string(token));
    return true;
  });
  return store.path;
}

void credential_check_writable(const CredentialStore& store) {
  if (keyring_on(store)) return;
  check_string_map_writable(store.path);
}

void credential_delete(const CredentialStore& store, std::string_view key) {
  std::optional<Error> keyring_error;
  if (keyring_on(store)) {
    try {
      secret_store_delete(keyring_target(key));  // false when there was no entry: fine
    } catch (const Error& error) {
      keyring_error = error;  // reported once the file has been seen to as well
    }
  }
  credential_file_remove(store.path, key);
  if (keyring_error) throw *std::move(keyring_error);
}

}  // namespace morvanta
