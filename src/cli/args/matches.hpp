// The parser's result: the values given for each argument of each command
// level, and the chosen nested command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta::cli::args {

// Where a value came from, in rising order of precedence.
enum class ValueSource : std::uint8_t { default_value, env, command_line };

struct Value {
  std::string text;        // valid UTF-8, as given
  std::uint64_t u64 = 0;   // ValueKind::u64
  std::int64_t i64 = 0;    // ValueKind::i64
  std::size_t choice = 0;  // ValueKind::choice: the index in possible_values
};

struct MatchedArg {
  std::string id;
  ValueSource source = ValueSource::command_line;
  std::vector<Value> values;  // a flag that is given holds one value "true"

  // Given on the command line or through the environment, not defaulted.
  bool is_explicit() const noexcept { return source != ValueSource::default_value; }
};

struct Matches {
  std::vector<MatchedArg> args;     // in the order first given; then env, then defaults
  std::string subcommand_name;      // empty when no nested command was chosen
  std::vector<Matches> subcommand;  // the nested command's result: zero or one

  const MatchedArg* find(std::string_view id) const noexcept;
  MatchedArg* find(std::string_view id) noexcept;
  bool contains(std::string_view id) const noexcept { return find(id) != nullptr; }
  const Matches* nested() const noexcept { return subcommand.empty() ? nullptr : &subcommand[0]; }
  Matches* nested() noexcept { return subcommand.empty() ? nullptr : &subcommand[0]; }
};

}  // namespace morvanta::cli::args
