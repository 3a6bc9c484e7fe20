#include "cli/args/usage_error.hpp"

#include "cli/args/usage.hpp"

namespace morvanta::cli::args {

StyledText render_usage_error(const UsageError& error) {
  StyledText text;
  text.push("error:", Style::error);
  text.push(" ");
  text.push(error.message);
  if (!error.tips.empty()) text.push("\n");
  for (const StyledText& tip : error.tips) {
    text.push("\n  ");
    text.push("tip:", Style::valid);
    text.push(" ");
    text.push(tip);
  }
  if (error.usage) {
    text.push("\n\n");
    text.push(with_usage_heading(*error.usage));
  }
  if (error.help_flag.empty()) {
    text.push("\n");
  } else {
    text.push("\n\nFor more information, try '");
    text.push(error.help_flag, Style::literal);
    text.push("'.\n");
  }
  return text;
}

StyledText similar_tip(std::string_view kind, std::string_view word) {
  StyledText tip;
  tip.push("a similar " + std::string(kind) + " exists: '");
  tip.push(std::string(word), Style::valid);
  tip.push("'");
  return tip;
}

StyledText values_list(std::string_view name, const std::vector<std::string>& values) {
  StyledText list;
  if (values.empty()) return list;
  list.push("\n  [" + std::string(name) + ": ");
  bool first = true;
  for (const std::string& value : values) {
    if (!first) list.push(", ");
    first = false;
    list.push(value, Style::valid);
  }
  list.push("]");
  return list;
}

}  // namespace morvanta::cli::args
