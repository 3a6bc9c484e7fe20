/*
 * Lays out a command's help as styled text: about, usage, the blocks of commands, arguments and
 * options, then the closing text. Each block first measures its widest entry, then decides once
 * for all its entries whether help sits in a column beside them or on the line below. Display
 * orders, environment values and long_help_exists come from the command as finish_command left it,
 * so it has to run first.
 */
#include "cli/args/help.hpp"

#include <algorithm>
#include <vector>

#include "cli/args/usage.hpp"
#include "cli/args/utf8.hpp"

namespace morvanta::cli::args {
namespace {

constexpr std::size_t indent = 2;             // every entry
constexpr std::size_t short_field = 4;        // "-h, " or four spaces
constexpr std::size_t next_line_indent = 10;  // help text below its entry
// Entries whose help column starts at or before this keep their help beside them, however long it
// is.
constexpr std::size_t next_line_threshold = 40;

bool has_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string quoted_if_spaced(const std::string& value) {
  return has_space(value) ? "\"" + value + "\"" : value;
}

// "[env: NAME=value]", "[default: X]", "[possible values: a, b]".
std::string annotations(const Arg& arg, bool use_long) {
  std::vector<std::string> parts;
  if (!arg.env_name.empty()) {
    // The variable is listed even when it is unset, as "[env: NAME=]".
    parts.push_back("[env: " + arg.env_name + "=" + utf8_lossy(arg.env_value.value_or("")) + "]");
  }
  if (arg.default_value) parts.push_back("[default: " + quoted_if_spaced(*arg.default_value) + "]");
  if (!arg.possible_values.empty()) {
    std::string values;
    for (const std::string& value : arg.possible_values) {
      if (!values.empty()) values += ", ";
      values += quoted_if_spaced(value);
    }
    parts.push_back("[possible values: " + values + "]");
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += use_long ? "\n" : " ";
    joined += part;
  }
  return joined;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Indents every line after the first by `n` spaces.
std::string indent_lines(std::string_view text, std::size_t n) {
  // Only line breaks already in the text are handled; long lines are not broken.
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out += spaces(n);
  }
  return out;
}

// Writes one help text. It keeps a reference to the command and a view of the program name, so
// both must outlive it.
class HelpWriter {
 public:
  // Long help is dropped when the command has none, so both help flags then print the same text.
  HelpWriter(const Command& cmd, std::string_view bin_name, bool use_long)
      : cmd_(cmd), bin_name_(bin_name), use_long_(use_long && cmd.long_help_exists) {}

  StyledText write() {
    const std::string& about = use_long_ && !cmd_.long_about.empty() ? cmd_.long_about : cmd_.about;
    if (!about.empty()) {
      out_.append(about);
      out_.append("\n");
    }
    out_.append("\n");
    out_.append(with_usage_heading(help_usage(cmd_, bin_name_)));
    out_.append("\n\n");
    write_blocks();
    if (!cmd_.after_help.empty()) {
      out_.append("\n\n");
      out_.append(cmd_.after_help);
    }
    // An empty about leaves blank lines at the top, so the edges are trimmed before the single
    // closing newline is added.
    trim_start_lines(out_);
    trim_end(out_);
    out_.append("\n");
    // A member is not moved on return by itself. The buffer is spent afterwards, so write() is
    // good for one call.
    return std::move(out_);
  }

 private:
  // `first` is shared by the blocks, so only those after the first one written get a blank line
  // above.
  void heading(std::string_view name, bool& first) {
    if (!first) out_.append("\n\n");
    first = false;
    out_.append(std::string(name) + ":", styles::header);
    out_.append("\n");
  }

  void write_blocks() {
    std::vector<const Arg*> positionals, options;
    for (const Arg& arg : cmd_.args) {
      if (arg.hidden) continue;
      (arg.positional ? positionals : options).push_back(&arg);
    }
    // Positionals keep their declared order, since it is the order they are given in. Options can
    // tie on display order, as help and version do, and then the sort key decides.
    std::stable_sort(options.begin(), options.end(), [](const Arg* a, const Arg* b) {
      if (a->display_order != b->display_order) return a->display_order < b->display_order;
      return sort_key(*a) < sort_key(*b);
    });
    bool first = true;
    if (!cmd_.subcommands.empty()) {
      heading("Commands", first);
      write_subcommands();
    }
    if (!positionals.empty()) {
      heading("Arguments", first);
      write_args(positionals);
    }
    if (!options.empty()) {
      heading("Options", first);
      write_args(options);
    }
  }

  // Options with the same display order: by short name, a lower-case letter
  // before its capital, else by long name.
  static std::string sort_key(const Arg& arg) {
    if (arg.short_name != 0) {
      const char c = arg.short_name;
      const bool lower = c >= 'a' && c <= 'z';
      const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      // 'v' gives "v0" and 'V' gives "v1", so the pair stays together with the small letter first.
      return std::string{folded, lower ? '0' : '1'};
    }
    if (!arg.long_name.empty()) return arg.long_name;
    // '{' follows 'z' in ASCII, so an argument without either name sorts after those whose key
    // starts with a letter.
    return "{" + arg.id;
  }

  void write_subcommands() {
    std::size_t longest = 2;
    for (const Command& sub : cmd_.subcommands) longest = std::max(longest, code_point_count(sub.name));
    // The indent before the name plus the gap after it: a longest name of 12 puts the about texts
    // at column 16.
    const std::size_t taken = longest + 2 * indent;
    bool next_line = false;
    for (const Command& sub : cmd_.subcommands) {
      const std::string& about = sub.about.empty() ? sub.long_about : sub.about;
      // One about that does not fit moves all of them below their names, so the list keeps a
      // single layout.
      if (wraps(taken, code_point_count(about))) next_line = true;
    }
    bool first = true;
    for (const Command& sub : cmd_.subcommands) {
      if (!first) out_.append("\n");
      first = false;
      out_.append(spaces(indent));
      out_.append(sub.name, styles::literal);
      // Pads to the shared column: with a longest name of 12, a name of 6 gets 8 spaces, and 2 + 6
      // + 8 = 16.
      if (!next_line) out_.append(spaces(longest + indent - code_point_count(sub.name)));
      const std::string& about = sub.about.empty() ? sub.long_about : sub.about;
      write_help_text(about, "", next_line, longest + 2 * indent + short_field);
    }
  }

  static bool wraps(std::size_t taken, std::size_t help_width_needed) {
    // The first test keeps the unsigned subtraction from wrapping round. An entry wider than the
    // whole help width therefore counts as not wrapping.
    return help_width >= taken && taken > next_line_threshold &&
           help_width_needed > help_width - taken;
  }

  void write_args(const std::vector<const Arg*>& args) {
    std::size_t longest = 2;
    for (const Arg* arg : args) longest = std::max(longest, code_point_count(arg_display(*arg)));
    // Long help always puts the text below its entry, so only the short help needs measuring.
    bool next_line = use_long_;
    if (!next_line) {
      for (const Arg* arg : args) {
        const std::size_t taken = longest + 2 * indent + (arg->positional ? 0 : short_field);
        // Measured with the short form of the annotations, because this point is reached only for
        // short help.
        if (wraps(taken, code_point_count(arg->help) + code_point_count(annotations(*arg, false)))) {
          next_line = true;
        }
      }
    }
    bool first = true;
    for (const Arg* arg : args) {
      if (!first) out_.append(next_line && use_long_ ? "\n\n" : "\n");
      first = false;
      write_arg(*arg, next_line, longest);
    }
  }

  void write_arg(const Arg& arg, bool next_line, std::size_t longest) {
    out_.append(spaces(indent));
    if (arg.positional) {
      out_.append(usage_piece(arg, arg.required));
    } else {
      if (arg.short_name != 0) {
        out_.append(std::string("-") + arg.short_name, styles::literal);
      } else {
        // Stands in for "-h, " so that long names line up whether or not there is a short one.
        out_.append(spaces(short_field));
      }
      if (!arg.long_name.empty()) {
        if (arg.short_name != 0) out_.append(", ");
        out_.append("--" + arg.long_name, styles::literal);
      }
      if (arg.takes_value()) out_.append(" <" + arg.value_name + ">");
    }
    const std::size_t own = code_point_count(arg_display(arg));
    if (!next_line) {
      // arg_display leaves out the short-name field, so an option with only a short name adds it
      // here. With a longest entry of 15, "--json" gets 15 + 2 - 6 = 11 spaces and "-v" gets 15 +
      // 2 + 4 - 2 = 19; both texts start at column 23. `own` cannot exceed `longest`, which was
      // taken over the same entries.
      const std::size_t pad =
          arg.positional ? longest + indent - own
                         : longest + indent + (arg.long_name.empty() ? short_field : 0) - own;
      out_.append(spaces(pad));
    }
    const std::string& help = use_long_ && !arg.long_help.empty() ? arg.long_help : arg.help;
    const std::size_t column = longest + 2 * indent + (arg.positional ? 0 : short_field);
    write_help_text(help, annotations(arg, use_long_), next_line, column);
  }

  // Writes the help and its annotations as one text, so that later lines of either get the same
  // indent. `column` matters only when the help sits beside its entry.
  void write_help_text(const std::string& help, const std::string& notes, bool next_line,
                       std::size_t column) {
    if (next_line) {
      out_.append("\n");
      out_.append(spaces(next_line_indent));
    }
    std::string text = help;
    if (!notes.empty()) {
      // The separator is left out when there is no help, so the annotations then start the text.
      if (!text.empty()) text += use_long_ ? "\n\n" : " ";
      text += notes;
    }
    out_.append(indent_lines(text, next_line ? next_line_indent : column));
  }

  const Command& cmd_;
  std::string_view bin_name_;
  bool use_long_;
  StyledText out_;
};

}  // namespace

StyledText render_help(const Command& cmd, std::string_view bin_name, bool use_long) {
  return HelpWriter(cmd, bin_name, use_long).write();
}

std::string render_version(const Command& root) { return root.name + " " + root.version + "\n"; }

}  // namespace morvanta::cli::args
