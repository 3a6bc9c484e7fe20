/*
 * Assembles the error text from optional parts, each of which brings its own leading line breaks,
 * so leaving one out leaves no gap. The two helpers build fragments in the same style for tips and
 * messages.
 */
#include "cli/args/usage_error.hpp"

#include "cli/args/usage.hpp"

namespace morvanta::cli::args {

StyledText render_usage_error(const UsageError& error) {
  StyledText text;
  text.append("error:", styles::error);
  text.append(" ");
  text.append(error.message);
  // Together with the break that starts each tip, this makes the empty line before the first tip
  // only.
  if (!error.tips.empty()) text.append("\n");
  for (const StyledText& tip : error.tips) {
    text.append("\n  ");
    text.append("tip:", styles::valid);
    text.append(" ");
    text.append(tip);
  }
  if (error.usage) {
    text.append("\n\n");
    text.append(with_usage_heading(*error.usage));
  }
  // Either branch ends the text with exactly one newline of its own.
  if (error.help_flag.empty()) {
    text.append("\n");
  } else {
    text.append("\n\nFor more information, try '");
    text.append(error.help_flag, styles::literal);
    text.append("'.\n");
  }
  return text;
}

StyledText similar_tip(std::string_view kind, std::string_view word) {
  StyledText tip;
  tip.append("a similar " + std::string(kind) + " exists: '");
  tip.append(std::string(word), styles::valid);
  tip.append("'");
  return tip;
}

// No values give an empty text rather than empty brackets, so the result can be appended
// unconditionally.
StyledText values_list(std::string_view name, const std::vector<std::string>& values) {
  StyledText list;
  if (values.empty()) return list;
  list.append("\n  [" + std::string(name) + ": ");
  bool first = true;
  for (const std::string& value : values) {
    if (!first) list.append(", ");
    first = false;
    list.append(value, styles::valid);
  }
  list.append("]");
  return list;
}

}  // namespace morvanta::cli::args
