// The text of a usage error:
//
//   error: MESSAGE            ("error:" bold red)
//                             (an empty line before the first tip)
//     tip: ...                (one line per tip)
//                             (an empty line, then the usage line, if any)
//   Usage: ...
//
//   For more information, try '--help'.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/args/styled_text.hpp"

namespace morvanta::cli::args {

struct UsageError {
  StyledText message;               // may hold further lines, such as possible values
  std::vector<StyledText> tips;     // each shown after "  tip: "
  std::optional<StyledText> usage;  // the usage line without its heading
  std::string help_flag;            // "--help", or "help", or empty for no closing line

  static UsageError make(StyledText message, std::vector<StyledText> tips,
                         std::optional<StyledText> usage, std::string help_flag) {
    UsageError error;
    error.message = std::move(message);
    error.tips = std::move(tips);
    error.usage = std::move(usage);
    error.help_flag = std::move(help_flag);
    return error;
  }
};

StyledText render_usage_error(const UsageError& error);

// A tip that names a similar word: "a similar {kind} exists: '{word}'".
StyledText similar_tip(std::string_view kind, std::string_view word);

// "\n  [{name}: a, b, c]" with each value styled as valid.
StyledText values_list(std::string_view name, const std::vector<std::string>& values);

}  // namespace morvanta::cli::args
