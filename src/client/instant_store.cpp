/*
 * Maps server keys to tokens in one JSON file. The store value carries just the path, so a lookup
 * reads the file afresh and a change goes through update_string_map, with nothing cached here
 * between calls.
 */
#include "client/instant_store.hpp"

#include "client/string_map_file.hpp"
#include "platform/config_dir.hpp"

namespace morvanta {

std::optional<InstantStore> instant_store_open() {
  std::optional<std::filesystem::path> dir = config_dir();
  if (!dir) return std::nullopt;
  return InstantStore{*dir / "instants.json"};
}

std::optional<std::string> instant_get(const InstantStore& store, std::string_view key) {
  StringMap map = read_string_map(store.path);
  auto found = map.find(std::string(key));
  if (found == map.end()) return std::nullopt;
  // The map is this call's own, so its string can be moved out.
  return std::move(found->second);
}

void instant_set(const InstantStore& store, std::string_view key,
                 std::optional<std::string_view> token) {
  update_string_map(store.path, [&](StringMap& map) {
    if (token) {
      map.insert_or_assign(std::string(key), std::string(*token));
    } else {
      map.erase(std::string(key));
    }
    return true;  // written also when nothing changed
  });
}

}  // namespace morvanta
