#include "platform/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace morvanta {
namespace {

// The home directory from the password database, for processes started
// without HOME (services, some sandboxes).
std::optional<std::filesystem::path> home_from_passwd() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (const char* dir = std::getenv("MORVANTA_CONFIG_DIR")) return std::filesystem::path(dir);
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "morvanta";
  }
  std::optional<std::filesystem::path> home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = std::filesystem::path(env);
  } else {
    home = home_from_passwd();
  }
  if (!home) return std::nullopt;
  return *home / ".config" / "morvanta";
}

}  // namespace morvanta
