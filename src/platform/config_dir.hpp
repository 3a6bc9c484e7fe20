// Where morvanta keeps its per-user files: the sign-in tokens
// (credentials.json) and the saved temporary URLs (instants.json).
#pragma once

#include <filesystem>
#include <optional>

namespace morvanta {

// The configuration directory:
//   MORVANTA_CONFIG_DIR when it is set, used as it is (an empty value means
//   the working directory: the store files are then relative paths);
//   else $XDG_CONFIG_HOME/morvanta when that is an absolute path;
//   else ~/.config/morvanta, with the home directory from HOME or, failing
//   that, from the password database.
// None when none of these can be had.
std::optional<std::filesystem::path> config_dir();

}  // namespace morvanta
