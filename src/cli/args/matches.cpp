/*
 * Finds an argument's entry by id with a linear scan, in a const and a mutable form that must stay
 * alike; null means that no entry exists. The returned pointer is invalidated when `args` grows.
 */
#include "cli/args/matches.hpp"

namespace morvanta::cli::args {

const MatchedArg* Matches::find(std::string_view id) const noexcept {
  for (const MatchedArg& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

MatchedArg* Matches::find(std::string_view id) noexcept {
  for (MatchedArg& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

}  // namespace morvanta::cli::args
