#include "platform/host_name.hpp"

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/utf8.hpp"

namespace morvanta {

std::string host_name() {
#ifdef HOST_NAME_MAX
  char buf[HOST_NAME_MAX + 1];
#else
  char buf[256];
#endif
  if (::gethostname(buf, sizeof buf) != 0) return {};
  buf[sizeof buf - 1] = '\0';  // a truncated name need not be terminated
  return utf8_lossy(std::string_view(buf, std::strlen(buf)));
}

}  // namespace morvanta
