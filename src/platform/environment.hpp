// The process's environment variables.
#pragma once

#include <cstdlib>
#include <string>

namespace morvanta {

// The value of the environment variable `name`; empty when it is not set.
inline std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace morvanta
