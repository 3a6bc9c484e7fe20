// For tests only: what the name lookups count.
#pragma once

#include <cstdint>

namespace morvanta::detail {

// Lookup threads started so far.
std::uint64_t name_lookup_threads_started() noexcept;

}  // namespace morvanta::detail
