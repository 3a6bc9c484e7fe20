/*
 * Builds usage lines by turning argument ids into display pieces and sorting them into options and
 * positionals. Both kinds of usage line go through one collector, which drops repeated options and
 * puts each positional in its declared slot, and the list of missing arguments uses the same
 * collector. Ids that the command doesn't know are skipped.
 */
#include "cli/args/usage.hpp"

#include <algorithm>
#include <optional>

namespace morvanta::cli::args {
namespace {

// Counts the positionals declared before `arg`. The match is by address, so `arg` must be an
// element of `cmd.args`; a copy would yield the total count instead, which is no valid slot.
std::size_t positional_index(const Command& cmd, const Arg& arg) {
  std::size_t index = 0;
  for (const Arg& other : cmd.args) {
    if (&other == &arg) return index;
    if (other.positional) ++index;
  }
  return index;
}

// Options in first-seen order without repeats, then the positionals by
// position, as clap-style usage lines list them.
struct UsageArgs {
  std::vector<std::pair<std::string, StyledText>> options;  // keyed by plain text
  // One slot per positional, empty until filled. Slots are indexed unchecked, so
  // `positional_count` must cover every positional in `cmd.args`.
  std::vector<std::optional<StyledText>> positionals;

  explicit UsageArgs(const Command& cmd) : positionals(cmd.positional_count) {}

  void add(const Command& cmd, const Arg& arg) {
    if (arg.positional) {
      positionals[positional_index(cmd, arg)] = usage_piece(arg, true);
      return;
    }
    StyledText piece = usage_piece(arg, true);
    std::string key = piece.plain();
    // Two ids that render to the same text count as one option, and the first keeps its place.
    for (const auto& option : options) {
      if (option.first == key) return;
    }
    options.emplace_back(std::move(key), std::move(piece));
  }
};

std::vector<StyledText> usage_args(const Command& cmd, const std::vector<std::string>& required,
                                   const std::vector<std::string>& used) {
  UsageArgs found(cmd);
  const auto add_id = [&](const std::string& id) {
    if (const Arg* arg = cmd.find_arg(id)) found.add(cmd, *arg);
  };
  // What a required argument needs is added before the argument itself, one level deep: the needs
  // of those needs aren't followed. Ids in `used` bring in nothing further.
  for (const std::string& id : required) {
    if (const Arg* arg = cmd.find_arg(id)) {
      for (const std::string& needed : arg->requires_ids) add_id(needed);
    }
    add_id(id);
  }
  for (const std::string& id : used) add_id(id);

  std::size_t index = 0;
  // Fills the slots still empty with the optional form. With positionals A and B where only B is
  // required, the result is "[A] <B>". A hidden positional appears only if it was required or
  // used.
  for (const Arg& arg : cmd.args) {
    if (!arg.positional) continue;
    if (!arg.hidden && !found.positionals[index])
      found.positionals[index] = usage_piece(arg, false);
    // Advances for hidden positionals too, or later ones would land in the wrong slot.
    ++index;
  }
  std::vector<StyledText> out;
  for (auto& option : found.options) out.push_back(std::move(option.second));
  for (auto& positional : found.positionals) {
    if (positional) out.push_back(std::move(*positional));
  }
  return out;
}

// Required options don't count, since help_usage lists them by name; nor do hidden ones or the
// help and version flags.
bool needs_options_tag(const Command& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& arg) {
    return arg.is_option() && arg.action != ArgAction::help && arg.action != ArgAction::version &&
           !arg.hidden && !arg.required;
  });
}

}  // namespace

std::vector<std::string> required_ids(const Command& cmd) {
  std::vector<std::string> ids;
  for (const Arg& arg : cmd.args) {
    if (arg.required) ids.push_back(arg.id);
  }
  return ids;
}

StyledText usage_piece(const Arg& arg, bool required) {
  StyledText piece;
  if (arg.positional) {
    piece.append(required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]");
    if (arg.multiple) piece.append("...");
    return piece;
  }
  if (!arg.long_name.empty()) {
    piece.append("--" + arg.long_name, styles::literal);
  } else {
    piece.append(std::string("-") + arg.short_name, styles::literal);
  }
  if (arg.takes_value()) piece.append(" <" + arg.value_name + ">");
  return piece;
}

StyledText help_usage(const Command& cmd, std::string_view bin_name,
                      const std::vector<std::string>& required) {
  StyledText line;
  line.append(bin_name, styles::literal);
  if (needs_options_tag(cmd)) line.append(" [OPTIONS]");
  std::vector<std::string> all_required = required_ids(cmd);
  // Merges the extra ids after the command's own required ones, so those keep declaration order.
  for (const std::string& id : required) {
    if (std::find(all_required.begin(), all_required.end(), id) == all_required.end()) {
      all_required.push_back(id);
    }
  }
  for (const StyledText& piece : usage_args(cmd, all_required, {})) {
    line.append(" ");
    line.append(piece);
  }
  if (!cmd.subcommands.empty()) line.append(cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]");
  return line;
}

// Unlike help_usage, this doesn't merge in required_ids: a required positional that is in neither
// list shows as "[NAME]". The line has no "[OPTIONS]" tag, and a nested command appears only when
// it is mandatory.
StyledText usage_for(const Command& cmd, std::string_view bin_name,
                     const std::vector<std::string>& used,
                     const std::vector<std::string>& required) {
  if (used.empty()) return help_usage(cmd, bin_name, required);
  StyledText line;
  line.append(bin_name, styles::literal);
  for (const StyledText& piece : usage_args(cmd, required, used)) {
    line.append(" ");
    line.append(piece);
  }
  if (cmd.subcommand_required) line.append(" <COMMAND>");
  return line;
}

StyledText with_usage_heading(const StyledText& usage) {
  StyledText text;
  text.append("Usage:", styles::header);
  text.append(" ");
  text.append(usage);
  return text;
}

// Filters out ids in `present` before collecting, including those that a required argument needs,
// so a given argument can still report a missing companion. Slots left empty are skipped, and the
// styles are dropped.
std::vector<std::string> missing_required(const Command& cmd,
                                          const std::vector<std::string>& required,
                                          const std::vector<std::string>& extra,
                                          const std::vector<std::string>& present) {
  UsageArgs found(cmd);
  const auto consider = [&](const std::string& id) {
    if (std::find(present.begin(), present.end(), id) != present.end()) return;
    if (const Arg* arg = cmd.find_arg(id)) found.add(cmd, *arg);
  };
  for (const std::string& id : required) {
    if (const Arg* arg = cmd.find_arg(id)) {
      for (const std::string& needed : arg->requires_ids) consider(needed);
    }
    consider(id);
  }
  for (const std::string& id : extra) consider(id);
  std::vector<std::string> out;
  for (const auto& option : found.options) out.push_back(option.first);
  for (const auto& positional : found.positionals) {
    if (positional) out.push_back(positional->plain());
  }
  return out;
}

}  // namespace morvanta::cli::args
