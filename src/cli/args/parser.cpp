/*
 * Reads the command words once from left to right and turns them into a tree of Matches, or into a
 * text to print. Parser::run starts at the root; parse_level consumes words and calls itself when
 * it meets a command name, with all levels sharing one cursor. When the words run out, each level
 * fills gaps from the environment and the defaults and is then checked, the innermost first. Help,
 * version and usage errors leave from any depth by throwing Stop, which `run` turns into the
 * outcome. Global options are evened out between levels only after all levels are complete.
 */
#include "cli/args/parser.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "cli/args/help.hpp"
#include "cli/args/integer.hpp"
#include "cli/args/jaro.hpp"
#include "cli/args/usage.hpp"
#include "cli/args/usage_error.hpp"
#include "cli/args/utf8.hpp"

namespace morvanta::cli::args {
namespace {

// Ends the parse with something to print.
struct Stop {
  ParseOutcome::Kind kind;
  StyledText text;
};

// How a flag was written. It matters for the help flag: `-h` prints the short help, `--help` asks
// for the full one.
enum class Ident : std::uint8_t { short_name, long_name };

// The word that a usage error's closing line suggests.
std::string help_flag_of(const Command& cmd) {
  const bool has_flag = std::any_of(cmd.args.begin(), cmd.args.end(),
                                    [](const Arg& arg) { return arg.action == ArgAction::help; });
  if (has_flag) return "--help";
  // A command without a help flag but with nested commands is taken to have a `help` command among
  // them. With neither, the result is empty.
  if (!cmd.subcommands.empty()) return "help";
  return "";
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

StyledText quoted(std::string_view text, Style style) {
  StyledText out;
  out.append("'");
  if (!text.empty()) out.append(text, style);  // no empty styled run between the quotes
  out.append("'");
  return out;
}

// "to pass '-3' as a value, use '-- -3'"
StyledText pass_as_value_tip(std::string_view word, std::string_view prefix) {
  // `prefix` goes in front of the inserted "--": with "prog " the tip suggests 'prog -- -3'.
  StyledText tip;
  tip.append("to pass ");
  tip.append(quoted(word, styles::invalid));
  tip.append(" as a value, use ");
  tip.append(quoted(std::string(prefix) + "-- " + std::string(word), styles::valid));
  return tip;
}

Value text_value(std::string text) {
  Value value;
  value.text = std::move(text);
  return value;
}

// Starts an entry with its first value; further values of an appending argument are added to the
// same entry by take_value.
MatchedArg matched(std::string id, ValueSource source, Value value) {
  MatchedArg arg;
  arg.id = std::move(id);
  arg.source = source;
  arg.values.push_back(std::move(value));
  return arg;
}

// One command level being parsed.
struct Level {
  // Both `cmd` and `m` are borrowed and have to outlive the level, which lives on the stack of the
  // call that parses it. `bin` is a copy of its own, because each nested level extends it: "prog",
  // then "prog sub".
  const Command& cmd;
  std::string bin;  // the program name and the command path
  Matches& m;
  // Points into the command's arguments. It has to be resolved before another option is stored
  // here, or the missing value of the first would go unnoticed.
  const Arg* pending = nullptr;  // an option that waits for its value
  // Counts positionals only, not all arguments. It stays put on one that takes many values.
  std::size_t next_positional = 0;
  // While true, a command's name is read as one more value: in `prog file sub` the word "sub" goes
  // to the positionals. An option in between sets it back, so in `prog file --flag sub` it names
  // the command.
  bool after_positional = false;  // a positional value was the last thing read
  // Once set it stays set for the level: later words are neither command names nor options.
  bool trailing = false;          // "--" was given
};

// Good for one run: the cursor only moves forward. Root and words are held by reference and have
// to outlive the parser.
class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& words) : root_(root), words_(words) {}

  ParseOutcome run() {
    ParseOutcome outcome;
    // An empty word list is allowed. It gives an empty path, for which program_name falls back to
    // the root's name.
    const std::string bin =
        program_name(words_.empty() ? std::string_view{} : std::string_view{words_[0]}, root_.name);
    Level level{root_, bin, outcome.matches};
    try {
      parse_level(level);
      // Has to come after the whole parse, since the winner of a global option depends on the
      // entries of all levels, their environment and default values included.
      propagate_globals(outcome.matches);
    } catch (Stop& stop) {
      outcome.kind = stop.kind;
      // Drops what was read before the stop, so that a caller never sees a half-filled result next
      // to a text.
      outcome.matches = {};
      outcome.text = std::move(stop.text);
    }
    return outcome;
  }

 private:
  // The order of the tests is the grammar. Words with a leading dash are tried as options before a
  // waiting option may take them, so `--name -5` does not give "-5" to --name, while `--name=-5`
  // does. A single "-" passes all the option tests and is an ordinary value.
  void parse_level(Level& level) {
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      if (!level.trailing) {
        // A command's name is the value of an option that waits for one.
        if (!level.after_positional && level.pending == nullptr) {
          if (const Command* sub = level.cmd.find_subcommand(word)) {
            // Does not return, so no nested level is ever built for the help command.
            if (sub->is_help_command) help_command(level);
            Matches nested;
            // The nested level starts with fresh state: no waiting option, positionals counted
            // from 0 and no "--" seen.
            Level nested_level{*sub, level.bin + " " + sub->name, nested};
            parse_level(nested_level);
            // Stored only once the nested level has passed its own checks. By then it has consumed
            // all remaining words, so the loop ends here and this level goes on to its own
            // fallbacks and checks.
            level.m.subcommand_name = sub->name;
            level.m.subcommand.push_back(std::move(nested));
            break;
          }
        }
        if (word == "--") {
          // "--" is never taken as a value: an option still waiting for one is an error here.
          resolve_pending(level);
          level.trailing = true;
          continue;
        }
        if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
          level.after_positional = false;
          long_option(level, std::string_view(word).substr(2));
          continue;
        }
        if (word.size() > 1 && word[0] == '-' && word[1] != '-') {
          level.after_positional = false;
          short_options(level, std::string_view(word).substr(1));
          continue;
        }
      }
      if (level.pending != nullptr) {
        const Arg* arg = level.pending;
        level.pending = nullptr;
        take_value(level, *arg, word, ValueSource::command_line);
        continue;
      }
      positional(level, word);
    }
    // Catches an option that was the last word. The fallbacks have to come before the checks,
    // because a value from the environment counts as given and may satisfy a requirement or cause
    // a conflict.
    resolve_pending(level);
    add_fallbacks(level);
    validate(level);
  }

  // --- words ---------------------------------------------------------------

  void long_option(Level& level, std::string_view body) {
    // Only the first "=" separates: `--set=a=b` has the value "a=b". `--set=` has an empty value,
    // which is not the same as none; without "=" the option waits for the next word.
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const std::optional<std::string_view> value =
        eq == std::string_view::npos ? std::nullopt : std::optional(body.substr(eq + 1));
    // A name that is not valid UTF-8 cannot match and is shown with its bad bytes replaced. An
    // unknown name is reported even when an earlier option still waits for its value, since only
    // known ones get to resolve_pending.
    const Arg* arg = is_valid_utf8(name) ? level.cmd.find_long(name) : nullptr;
    if (arg == nullptr) {
      level.pending = nullptr;
      unknown_long(level, utf8_lossy(name));
    }
    if (arg->takes_value()) {
      // Before the new option is stored, since storing it would overwrite the one that waits.
      resolve_pending(level);
      if (value) {
        take_value(level, *arg, *value, ValueSource::command_line);
      } else {
        level.pending = arg;
      }
    } else if (value) {
      unexpected_value(level, *arg, *value);
    } else {
      take_flag(level, *arg, Ident::long_name);
    }
  }

  // Reads a word of one-letter names from left to right. Flags can be joined, and the first option
  // that takes a value ends the word: with a flag v and an option n, `-vn5` sets v and gives "5"
  // to n.
  void short_options(Level& level, std::string_view body) {
    std::size_t i = 0;
    while (i < body.size()) {
      const std::size_t start = i;
      const std::size_t length = utf8_sequence_length(body, i);
      // After a malformed sequence there is no telling where the next character starts, so the
      // rest of the word is reported as a whole.
      if (length == 0) {
        level.pending = nullptr;
        unknown_short(level, "-" + utf8_lossy(body.substr(start)));
      }
      i += length;
      // Short names are single bytes, so a longer sequence never matches. It is still decoded in
      // full, so that the error shows a complete character.
      const Arg* arg = length == 1 ? level.cmd.find_short(body[start]) : nullptr;
      if (arg == nullptr) {
        level.pending = nullptr;
        unknown_short(level, "-" + std::string(body.substr(start, length)));
      }
      if (!arg->takes_value()) {
        take_flag(level, *arg, Ident::short_name);
        continue;
      }
      // An option with a one-letter name takes the rest of the word.
      std::string_view rest = body.substr(i);
      // One "=" is dropped, so `-n=5` and `-n5` mean the same and `-n==5` gives "=5".
      if (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
      resolve_pending(level);
      // Tests the word, not `rest`: `-n=` has something after the name and therefore gives an
      // empty value, where a bare `-n` waits for the next word.
      if (i < body.size()) {
        take_value(level, *arg, rest, ValueSource::command_line);
      } else {
        level.pending = arg;
      }
      return;
    }
  }

  void positional(Level& level, const std::string& word) {
    const Arg* arg = level.cmd.find_positional(level.next_positional);
    if (arg == nullptr) {
      level.pending = nullptr;
      no_place_for(level, word);
    }
    take_value(level, *arg, word, ValueSource::command_line);
    // A positional that takes many values keeps its place and receives all later ones too. Its
    // action has to be `append`, because take_value refuses a second value for any other.
    if (!arg->multiple) ++level.next_positional;
    level.after_positional = true;
  }

  // `help` followed by command names: the full help of the command they name.
  [[noreturn]] void help_command(const Level& level) {
    // Starts at the command that holds the `help` command and goes down one level for each word.
    // Nothing but command names is understood here, so an option after `help` is reported as an
    // unrecognized subcommand, with the usage of the command reached so far.
    const Command* target = &level.cmd;
    std::string bin = level.bin;
    for (; next_ < words_.size(); ++next_) {
      const std::string& word = words_[next_];
      const Command* sub = target->find_subcommand(word);
      if (sub == nullptr) {
        StyledText message("unrecognized subcommand ");
        message.append(quoted(utf8_lossy(word), styles::invalid));
        fail(UsageError::make(std::move(message), {}, help_usage(*target, bin),
                              help_flag_of(*target)));
      }
      target = sub;
      bin += " " + sub->name;
    }
    // Asks for the full help; a command without a long text gets its short one.
    throw Stop{ParseOutcome::Kind::help, render_help(*target, bin, true)};
  }

  // --- values --------------------------------------------------------------

  void take_flag(Level& level, const Arg& arg, Ident ident) {
    // Runs before the action, so `--name --help` complains about the missing value instead of
    // printing help.
    resolve_pending(level);
    switch (arg.action) {
      case ArgAction::help:
        throw Stop{ParseOutcome::Kind::help,
                   render_help(level.cmd, level.bin, ident == Ident::long_name)};
      case ArgAction::version:
        // The version is always the root's, also when the flag stands behind a nested command.
        throw Stop{ParseOutcome::Kind::version, StyledText(render_version(root_))};
      default:
        // A plain flag may be given once per level.
        if (level.m.contains(arg.id)) used_twice(level, arg);
        level.m.args.push_back(matched(arg.id, ValueSource::command_line, text_value("true")));
    }
  }

  // The one way in for values from the command line, the environment and the defaults, so all of
  // them pass the same conversion and checks. Reading the value does not touch the matches, so
  // `existing` is still valid when the value is appended. An appending argument keeps the source
  // of its first value.
  void take_value(Level& level, const Arg& arg, std::string_view raw, ValueSource source) {
    MatchedArg* existing = level.m.find(arg.id);
    if (existing != nullptr && arg.action != ArgAction::append) used_twice(level, arg);
    Value value = read_value(level, arg, raw);
    if (existing != nullptr) {
      existing->values.push_back(std::move(value));
    } else {
      level.m.args.push_back(matched(arg.id, source, std::move(value)));
    }
  }

  Value read_value(const Level& level, const Arg& arg, std::string_view raw) {
    const bool valid = is_valid_utf8(raw);
    if (arg.value_kind == ValueKind::choice) {
      // Compared byte for byte, so case matters; the index of the match is kept for later use.
      // Malformed UTF-8 matches nothing and gets the error that lists the possible values, not the
      // general one below.
      if (valid) {
        for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
          if (arg.possible_values[i] != raw) continue;
          Value value = text_value(std::string(raw));
          value.choice = i;
          return value;
        }
      }
      invalid_value(level, arg, utf8_lossy(raw));
    }
    // Has to come before the text is stored, because Value::text is promised to be valid UTF-8.
    // The number parsers and their error text rely on it as well.
    if (!valid) invalid_utf8(level);
    Value value = text_value(std::string(raw));
    if (arg.value_kind == ValueKind::u64) {
      const auto parsed = parse_u64(raw);
      if (const auto* error = std::get_if<IntegerError>(&parsed))
        not_a_number(level, arg, raw, *error);
      value.u64 = std::get<std::uint64_t>(parsed);
    } else if (arg.value_kind == ValueKind::i64) {
      const auto parsed = parse_i64(raw);
      if (const auto* error = std::get_if<IntegerError>(&parsed))
        not_a_number(level, arg, raw, *error);
      value.i64 = std::get<std::int64_t>(parsed);
    }
    return value;
  }

  // An option that waited for a value and got none.
  void resolve_pending(Level& level) {
    // Returns only when nothing was waiting; otherwise it throws. Calling it between words is
    // therefore enough to enforce that a value follows its option directly.
    if (level.pending == nullptr) return;
    const Arg& arg = *level.pending;
    level.pending = nullptr;
    StyledText message("a value is required for ");
    message.append(quoted(arg_display(arg), styles::literal));
    message.append(" but none was supplied");
    message.append(values_list("possible values", arg.possible_values));
    fail(UsageError::make(std::move(message), {}, std::nullopt, help_flag_of(level.cmd)));
  }

  void add_fallbacks(Level& level) {
    // The environment is read for the whole level before any default, which gives the entries
    // their documented order. Flags take nothing from the environment, because only arguments with
    // a value are considered.
    for (const Arg& arg : level.cmd.args) {
      if (arg.env_value && arg.takes_value() && !level.m.contains(arg.id)) {
        take_value(level, arg, *arg.env_value, ValueSource::env);
      }
    }
    for (const Arg& arg : level.cmd.args) {
      if (arg.default_value && !level.m.contains(arg.id)) {
        // Defaults are parsed like typed values, so one that does not fit the argument's kind ends
        // the parse with a usage error.
        take_value(level, arg, *arg.default_value, ValueSource::default_value);
      }
    }
  }

  // The deepest command-line value of a global option wins, then the
  // environment's, then the default; every level gets the winner.
  void propagate_globals(Matches& top) {
    std::vector<std::string> globals;
    for (const Arg& arg : root_.args) {
      if (arg.global) globals.push_back(arg.id);
    }
    std::vector<Matches*> chain;
    // The root first, the deepest level last; the order is what lets deeper values replace outer
    // ones below.
    for (Matches* m = &top; m != nullptr; m = m->nested()) chain.push_back(m);
    std::map<std::string, MatchedArg> winners;
    for (Matches* m : chain) {
      for (const std::string& id : globals) {
        const MatchedArg* found = m->find(id);
        if (found == nullptr) continue;
        auto it = winners.find(id);
        // Only a strictly stronger source holds its ground, so with equal sources the deeper level
        // wins. For a global --level, `prog --level 1 sub --level 2` gives 2 everywhere; without
        // the second one, the default found in "sub" does not displace the typed 1.
        if (it != winners.end() && it->second.source > found->source) continue;
        winners.insert_or_assign(id, *found);
      }
    }
    // A second pass, since no level may be overwritten before all of them have been compared. The
    // winners are copies, so changing the entries does not disturb them.
    for (Matches* m : chain) {
      for (const auto& [id, winner] : winners) {
        if (MatchedArg* found = m->find(id)) {
          *found = winner;
        } else {
          m->args.push_back(winner);
        }
      }
    }
  }

  // --- checks --------------------------------------------------------------

  static std::vector<std::string> explicit_ids(const Level& level) {
    // Values from the environment count as given, defaults do not. Conflicts, requirements and the
    // test for an empty command line all build on this list.
    std::vector<std::string> ids;
    for (const MatchedArg& arg : level.m.args) {
      if (arg.is_explicit()) ids.push_back(arg.id);
    }
    return ids;
  }

  // Given ids as usage lines name them: not hidden, and, unless
  // `with_required`, not the ones the usage line shows anyway.
  static std::vector<std::string> shown_ids(const Level& level, bool with_required) {
    std::vector<std::string> ids;
    for (const std::string& id : explicit_ids(level)) {
      const Arg* arg = level.cmd.find_arg(id);
      if (arg == nullptr || arg->hidden || (!with_required && arg->required)) continue;
      ids.push_back(id);
    }
    return ids;
  }

  // Each check throws at its first finding, so one problem is reported at a time, in this order. A
  // missing command comes before conflicts, and those before missing arguments.
  void validate(const Level& level) {
    const bool has_nested = !level.m.subcommand_name.empty();
    const std::vector<std::string> given = explicit_ids(level);
    // A variable from the environment is enough to prevent this. What is printed is the short
    // help, but the outcome is a usage error.
    if (!has_nested && level.cmd.help_when_empty && given.empty()) {
      throw Stop{ParseOutcome::Kind::usage_error, render_help(level.cmd, level.bin, false)};
    }
    if (!has_nested && level.cmd.subcommand_required) missing_subcommand(level);
    check_conflicts(level, given);
    check_required(level, given);
  }

  void check_conflicts(const Level& level, const std::vector<std::string>& given) {
    for (const std::string& id : given) {
      const Arg* arg = level.cmd.find_arg(id);
      if (arg == nullptr) continue;
      std::vector<std::string> others;
      for (const std::string& other_id : given) {
        if (other_id == id || contains(others, other_id)) continue;
        const Arg* other = level.cmd.find_arg(other_id);
        if (other == nullptr) continue;
        // A conflict counts when either side declares it, so it needs to be written on only one of
        // the two arguments.
        if (contains(arg->conflicts, other_id) || contains(other->conflicts, id)) {
          others.push_back(other_id);
        }
      }
      // The argument given first is the subject, and all that clash with it are listed in one
      // error.
      if (!others.empty()) conflict(level, *arg, others);
    }
  }

  void check_required(const Level& level, const std::vector<std::string>& given) {
    // Starts from the command's own required ids and adds what the given arguments require. The
    // requirements of an argument that was not given are not followed further.
    std::vector<std::string> required = required_ids(level.cmd);
    for (const std::string& id : given) {
      if (const Arg* arg = level.cmd.find_arg(id)) {
        for (const std::string& needed : arg->requires_ids) {
          if (!contains(required, needed)) required.push_back(needed);
        }
      }
    }
    std::vector<std::string> missing;
    std::size_t highest = 0;
    for (const std::string& id : required) {
      // Compared with the given ids, so a default value does not satisfy a requirement.
      if (contains(given, id)) continue;
      missing.push_back(id);
      std::size_t index = 0;
      for (const Arg& arg : level.cmd.args) {
        if (!arg.positional) continue;
        // The place of the last missing positional, counted among positionals only. With an
        // optional A before a required B and neither given, it is 1, and the loop below adds A as
        // well.
        if (arg.id == id) highest = std::max(highest, index);
        ++index;
      }
    }
    if (missing.empty()) return;
    // Earlier positionals that were not given either, to show the order.
    std::size_t index = 0;
    for (const Arg& arg : level.cmd.args) {
      if (!arg.positional) continue;
      if (index < highest && !contains(given, arg.id) && !contains(missing, arg.id)) {
        missing.push_back(arg.id);
      }
      ++index;
    }
    StyledText message("the following required arguments were not provided:");
    for (const std::string& line : missing_required(level.cmd, required, missing, given)) {
      message.append("\n  ");
      message.append(line, styles::valid);
    }
    // The usage line is built from what was given plus what is missing, each id once.
    std::vector<std::string> used = shown_ids(level, true);
    for (const std::string& id : missing) {
      if (!contains(used, id)) used.push_back(id);
    }
    fail(UsageError::make(std::move(message), {}, usage_for(level.cmd, level.bin, used, required),
                          help_flag_of(level.cmd)));
  }

  // --- errors --------------------------------------------------------------

  [[noreturn]] static void fail(UsageError error) {
    // The single exit for usage errors. Callers rely on it not returning and have no code for
    // carrying on.
    throw Stop{ParseOutcome::Kind::usage_error, render_usage_error(error)};
  }

  [[noreturn]] void unknown_long(const Level& level, const std::string& name) {
    std::vector<std::string> longs;
    for (const Arg& arg : level.cmd.args) {
      // Hidden options take part in the comparison and can be suggested; they are only kept out of
      // the usage line below.
      if (arg.is_option() && !arg.long_name.empty()) longs.push_back(arg.long_name);
    }
    const std::vector<std::string> similar = similar_words(name, longs);
    const std::string word = "--" + name;
    std::vector<StyledText> tips;
    std::vector<std::string> used = shown_ids(level, false);
    if (!similar.empty()) {
      // The similar names came from this command's own arguments, so the lookup is used without a
      // test for null.
      const Arg* suggested = level.cmd.find_long(similar.back());
      if (!suggested->hidden && !suggested->required && !contains(used, suggested->id)) {
        used.push_back(suggested->id);
      }
      // At most one tip is given: a similar option of this command, else one of a nested command
      // named later, else how to pass the word as a value, which needs a positional to receive it.
      tips.push_back(similar_tip("argument", "--" + similar.back()));
    } else if (auto nested = similar_in_nested(level, name)) {
      StyledText tip;
      tip.append(quoted(nested->first + " --" + nested->second, styles::valid));
      tip.append(" exists");
      tips.push_back(std::move(tip));
    } else if (level.cmd.positional_count > 0) {
      tips.push_back(pass_as_value_tip(word, ""));
    }
    StyledText message("unexpected argument ");
    message.append(quoted(word, styles::invalid));
    message.append(" found");
    fail(UsageError::make(std::move(message), std::move(tips),
                          usage_for(level.cmd, level.bin, used, required_ids(level.cmd)),
                          help_flag_of(level.cmd)));
  }

  // A similar option of a nested command named later on the command line:
  // the command's name and the option's long name.
  std::optional<std::pair<std::string, std::string>> similar_in_nested(const Level& level,
                                                                       const std::string& name) {
    std::optional<std::pair<std::string, std::string>> best;
    std::size_t best_position = words_.size();
    for (const Command& sub : level.cmd.subcommands) {
      std::vector<std::string> longs;
      for (const Arg& arg : sub.args) {
        if (arg.is_option() && !arg.long_name.empty()) longs.push_back(arg.long_name);
      }
      const std::vector<std::string> similar = similar_words(name, longs);
      if (similar.empty()) continue;
      // The cursor already stands behind the unknown word, so only later words are searched. The
      // bound `best_position` makes the command that is named earliest win, whatever the order of
      // declaration.
      for (std::size_t k = next_; k < words_.size() && k < best_position; ++k) {
        if (words_[k] == sub.name) {
          best_position = k;
          best.emplace(sub.name, similar.back());
          break;
        }
      }
    }
    return best;
  }

  // `word` holds the dash and the part that was not understood, not the whole word: with a known
  // flag v, `-vx` reports '-x'. Single letters are not compared for similarity.
  [[noreturn]] void unknown_short(const Level& level, const std::string& word) {
    std::vector<StyledText> tips;
    if (!level.trailing && level.cmd.positional_count > 0) {
      tips.push_back(pass_as_value_tip(word, ""));
    }
    StyledText message("unexpected argument ");
    message.append(quoted(word, styles::invalid));
    message.append(" found");
    fail(UsageError::make(std::move(message), std::move(tips), help_usage(level.cmd, level.bin),
                          help_flag_of(level.cmd)));
  }

  // A word with no positional left to take it.
  [[noreturn]] void no_place_for(const Level& level, const std::string& raw) {
    const std::string word = utf8_lossy(raw);
    const StyledText usage = help_usage(level.cmd, level.bin);
    // After "--" a command's name is no longer recognized, so the error explains that the "--" is
    // in the way. The lookup uses the word as given; the message uses the printable form.
    if (level.trailing && level.cmd.find_subcommand(raw) != nullptr) {
      StyledText message("unexpected argument ");
      message.append(quoted("-- " + word, styles::invalid));
      message.append(" found");
      StyledText tip("subcommand ");
      tip.append(quoted(word, styles::valid));
      tip.append(" exists; to use it, remove the ");
      tip.append(quoted("--", styles::invalid));
      tip.append(" before it");
      fail(UsageError::make(std::move(message), {std::move(tip)}, usage, help_flag_of(level.cmd)));
    }
    const bool looks_like_option = word.size() > 1 && word[0] == '-';
    const bool pass_tip = !level.trailing && level.cmd.positional_count > 0 && looks_like_option;
    if (!level.cmd.subcommands.empty()) {
      std::vector<std::string> names;
      for (const Command& sub : level.cmd.subcommands) names.push_back(sub.name);
      const std::vector<std::string> similar = similar_words(word, names);
      // Among nested commands the word is taken for a mistyped name if it resembles one or if the
      // command has no positionals at all. Otherwise it is one value too many and falls through to
      // the error below.
      if (!similar.empty() || level.cmd.positional_count == 0) {
        StyledText message("unrecognized subcommand ");
        message.append(quoted(word, styles::invalid));
        std::vector<StyledText> tips;
        if (!similar.empty()) {
          tips.push_back(similar_tip("subcommand", similar.back()));
          if (pass_tip) tips.push_back(pass_as_value_tip(word, level.bin + " "));
        }
        fail(UsageError::make(std::move(message), std::move(tips), usage, help_flag_of(level.cmd)));
      }
    }
    StyledText message("unexpected argument ");
    message.append(quoted(word, styles::invalid));
    message.append(" found");
    std::vector<StyledText> tips;
    if (pass_tip) tips.push_back(pass_as_value_tip(word, ""));
    fail(UsageError::make(std::move(message), std::move(tips), usage, help_flag_of(level.cmd)));
  }

  [[noreturn]] void unexpected_value(const Level& level, const Arg& arg, std::string_view raw) {
    StyledText message("unexpected value ");
    message.append(quoted(utf8_lossy(raw), styles::invalid));
    message.append(" for ");
    message.append(quoted(arg_display(arg), styles::literal));
    message.append(" found; no more were expected");
    std::vector<std::string> used = shown_ids(level, false);
    // The flag was not stored, as its value was refused first, so it is added by hand to appear in
    // the usage line.
    if (!contains(used, arg.id)) used.push_back(arg.id);
    fail(UsageError::make(std::move(message), {},
                          usage_for(level.cmd, level.bin, used, required_ids(level.cmd)),
                          help_flag_of(level.cmd)));
  }

  [[noreturn]] static void used_twice(const Level& level, const Arg& arg) {
    StyledText message("the argument ");
    message.append(quoted(arg_display(arg), styles::invalid));
    message.append(" cannot be used multiple times");
    fail(UsageError::make(std::move(message), {}, help_usage(level.cmd, level.bin),
                          help_flag_of(level.cmd)));
  }

  [[noreturn]] static void invalid_value(const Level& level, const Arg& arg,
                                         const std::string& text) {
    StyledText message;
    // An empty value such as that of `--mode=` is worded as a missing one, since there would be
    // nothing to show between the quotes. It yields no similar values either, because an empty
    // text scores 0.
    if (text.empty()) {
      message.append("a value is required for ");
      message.append(quoted(arg_display(arg), styles::literal));
      message.append(" but none was supplied");
    } else {
      message.append("invalid value ");
      message.append(quoted(text, styles::invalid));
      message.append(" for ");
      message.append(quoted(arg_display(arg), styles::literal));
    }
    message.append(values_list("possible values", arg.possible_values));
    std::vector<StyledText> tips;
    const std::vector<std::string> similar = similar_words(text, arg.possible_values);
    if (!similar.empty()) tips.push_back(similar_tip("value", similar.back()));
    fail(UsageError::make(std::move(message), std::move(tips), std::nullopt,
                          help_flag_of(level.cmd)));
  }

  [[noreturn]] static void not_a_number(const Level& level, const Arg& arg, std::string_view raw,
                                        IntegerError error) {
    StyledText message("invalid value ");
    // Shown as it is: read_value has already refused malformed UTF-8.
    message.append(quoted(raw, styles::invalid));
    message.append(" for ");
    message.append(quoted(arg_display(arg), styles::literal));
    message.append(": ");
    message.append(integer_error_text(error));
    fail(UsageError::make(std::move(message), {}, std::nullopt, help_flag_of(level.cmd)));
  }

  [[noreturn]] static void invalid_utf8(const Level& level) {
    fail(UsageError::make(StyledText("invalid UTF-8 was detected in one or more arguments"), {},
                          help_usage(level.cmd, level.bin), help_flag_of(level.cmd)));
  }

  [[noreturn]] static void missing_subcommand(const Level& level) {
    std::vector<std::string> names;
    for (const Command& sub : level.cmd.subcommands) names.push_back(sub.name);
    // The message opens with the program name and command path, so it tells at which level the
    // command is missing.
    StyledText message = quoted(level.bin, styles::invalid);
    message.append(" requires a subcommand but one was not provided");
    message.append(values_list("subcommands", names));
    fail(UsageError::make(std::move(message), {}, help_usage(level.cmd, level.bin),
                          help_flag_of(level.cmd)));
  }

  [[noreturn]] static void conflict(const Level& level, const Arg& first,
                                    const std::vector<std::string>& others) {
    StyledText message("the argument ");
    message.append(quoted(arg_display(first), styles::invalid));
    message.append(" cannot be used with");
    // A single opponent stays on the line; several get a line each. Looking them up cannot fail,
    // as check_conflicts passes on only ids it has found.
    if (others.size() == 1) {
      message.append(" ");
      message.append(quoted(arg_display(*level.cmd.find_arg(others[0])), styles::invalid));
    } else {
      message.append(":");
      for (const std::string& id : others) {
        message.append("\n  ");
        message.append(arg_display(*level.cmd.find_arg(id)), styles::invalid);
      }
    }
    // The usage line shows what was given, but the conflicting ones.
    std::vector<std::string> kept;
    for (const std::string& id : shown_ids(level, true)) {
      if (!contains(others, id)) kept.push_back(id);
    }
    std::vector<std::string> used;
    for (const std::string& id : kept) {
      // What the kept arguments require goes first in the usage line, unless it was given or is
      // one of the conflicting ones. Ids that the command does not know were dropped by shown_ids,
      // so the lookup holds.
      for (const std::string& needed : level.cmd.find_arg(id)->requires_ids) {
        if (!contains(kept, needed) && !contains(others, needed) && !contains(used, needed)) {
          used.push_back(needed);
        }
      }
    }
    used.insert(used.end(), kept.begin(), kept.end());
    fail(UsageError::make(std::move(message), {},
                          usage_for(level.cmd, level.bin, used, required_ids(level.cmd)),
                          help_flag_of(level.cmd)));
  }

  const Command& root_;
  const std::vector<std::string>& words_;
  // Index of the next unread word, shared by all levels. It starts at 1 because the first word is
  // the program's path.
  std::size_t next_ = 1;
};

}  // namespace

// `words` includes the program's path as its first element. Both arguments are only borrowed for
// the length of the call.
ParseOutcome parse(const Command& root, const std::vector<std::string>& words) {
  return Parser(root, words).run();
}

// Takes the last path component that is neither empty nor ".": "/opt/prog/" and "./prog" both give
// "prog". A path that ends in ".." or has no usable part gives the fallback, as does a name that
// is not valid UTF-8.
std::string program_name(std::string_view argv0, std::string_view fallback) {
  std::string_view last;
  std::size_t i = 0;
  // The bound includes the size itself, so an empty path or a trailing slash yields one last empty
  // part, which is skipped.
  while (i <= argv0.size()) {
    std::size_t slash = argv0.find('/', i);
    if (slash == std::string_view::npos) slash = argv0.size();
    const std::string_view part = argv0.substr(i, slash - i);
    if (!part.empty() && part != ".") last = part;
    i = slash + 1;
  }
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return std::string(fallback);
  return std::string(last);
}

StyledText raw_usage_error(const Command& root, std::string_view bin_name,
                           std::string_view message) {
  // Gives a ready message the same form as the parser's own errors, without tips and with the
  // usage line and help hint of the root.
  return render_usage_error(UsageError::make(StyledText(std::string(message)), {},
                                             help_usage(root, bin_name), help_flag_of(root)));
}

}  // namespace morvanta::cli::args
