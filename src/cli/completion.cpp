#include "cli/completion.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.hpp"

// Each script walks the words before the cursor the way the parser reads
// them: a word that names a nested command descends into it, an option that
// takes a value (not attached with "=") takes the next word, "--" ends the
// options, and every other word counts as a positional. Where the walk ends
// decides what is offered: the values of the option being given, else the
// options when the word at the cursor starts with "-", else the nested
// commands and the possible values of the next positional, and when there
// are none of those the options again.

namespace morvanta::cli {
namespace {

// ---- the tree the scripts are written from ----------------------------------

// One option as the shells see it.
struct CompOption {
  std::string long_name;   // "--color"
  std::string short_name;  // "-y", or empty
  std::string help;
  bool takes_value = false;
  bool hidden = false;              // accepted (its value is skipped), never offered
  std::vector<std::string> values;  // the possible values, when enumerated
};

// One command. `id` names it in the scripts: the names on its path joined
// with "__" ("morvanta__events__list"), made of letters, digits and "_".
struct CompNode {
  std::string id;
  std::string name;
  std::string about;
  std::vector<CompOption> options{};                  // its own and the global ones
  std::vector<std::vector<std::string>> positionals{};  // possible values per position
  std::vector<CompNode> children{};
};

template <class F>
void each_node(const CompNode& node, F&& f) {
  f(node);
  for (const CompNode& child : node.children) each_node(child, f);
}

// ---- text helpers -------------------------------------------------------------

std::string joined(const std::vector<std::string>& words, std::string_view sep = " ") {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

template <class Quote>
std::vector<std::string> quoted(const std::vector<std::string>& words, Quote quote) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& w : words) out.push_back(quote(w));
  return out;
}

// bash and zsh: single quotes, a quote as '\''.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// fish: single quotes, backslash and quote escaped with a backslash.
std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// fish expands the words given to `complete -a` each time it completes, so
// each word is escaped for that expansion. `bare` false puts an escaped tab
// after each: a value then shows without the description of its option.
std::string fish_words(const std::vector<std::string>& words, bool bare) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    for (char c : w) {
      const bool plain = is_ascii_alnum(c) ||
                         std::string_view("._+-=,/:@%^").find(c) != std::string_view::npos ||
                         static_cast<unsigned char>(c) >= 0x80;
      if (!plain) out += '\\';
      out += c;
    }
    if (!bare) out += "\\t";
  }
  return fish_quote(out);
}

// PowerShell and elvish: single quotes, a quote doubled.
std::string doubled_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// "name:description" for zsh's _describe, colons in the name escaped.
std::string zsh_described(std::string_view word, std::string_view help) {
  std::string out;
  for (char c : word) {
    if (c == ':') out += '\\';
    out += c;
  }
  if (!help.empty()) {
    out += ':';
    out += help;
  }
  return sh_quote(out);
}

// ---- what the scripts need to know of a node --------------------------------

// The spellings of an option: short first, then long.
std::vector<std::string> spellings(const CompOption& o) {
  std::vector<std::string> out;
  if (!o.short_name.empty()) out.push_back(o.short_name);
  out.push_back(o.long_name);
  return out;
}

// Every spelling of the options that take a value, hidden ones included:
// walking the words before the cursor skips their values.
std::vector<std::string> value_options(const CompNode& node) {
  std::vector<std::string> out;
  for (const CompOption& o : node.options) {
    if (!o.takes_value) continue;
    for (std::string& s : spellings(o)) out.push_back(std::move(s));
  }
  return out;
}

// The spellings offered as options: hidden ones left out.
std::vector<std::string> offered_options(const CompNode& node) {
  std::vector<std::string> out;
  for (const CompOption& o : node.options) {
    if (o.hidden) continue;
    for (std::string& s : spellings(o)) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> child_names(const CompNode& node) {
  std::vector<std::string> out;
  for (const CompNode& c : node.children) out.push_back(c.name);
  return out;
}

// Nodes that share a list of words, in the order they first appear: the
// scripts name each list once, for all its nodes.
struct NodeGroup {
  std::vector<std::string> nodes;
  std::vector<std::string> words;
};

void add_to_group(std::vector<NodeGroup>& groups, const std::string& node,
                  std::vector<std::string> words) {
  for (NodeGroup& g : groups) {
    if (g.words == words) {
      g.nodes.push_back(node);
      return;
    }
  }
  groups.push_back({{node}, std::move(words)});
}

// Nodes grouped by the spellings of their value options.
std::vector<NodeGroup> value_option_groups(const CompNode& root) {
  std::vector<NodeGroup> groups;
  each_node(root, [&](const CompNode& n) {
    std::vector<std::string> opts = value_options(n);
    if (!opts.empty()) add_to_group(groups, n.id, std::move(opts));
  });
  return groups;
}

// For each spelling of an enumerated option: the nodes grouped by the
// values the option has there.
std::vector<std::pair<std::string, std::vector<NodeGroup>>> enumerated_options(
    const CompNode& root) {
  std::vector<std::pair<std::string, std::vector<NodeGroup>>> out;
  each_node(root, [&](const CompNode& n) {
    for (const CompOption& o : n.options) {
      if (!o.takes_value || o.values.empty()) continue;
      for (const std::string& s : spellings(o)) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == s; });
        if (it == out.end()) it = out.insert(out.end(), {s, {}});
        add_to_group(it->second, n.id, o.values);
      }
    }
  });
  return out;
}

// ---- filling in a script ------------------------------------------------------

// `text` with each "@name@" in it replaced by the value given for that name;
// an "@" that starts no given name stays as it is.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find('@', i);
    if (at == std::string_view::npos) break;
    out.append(text.substr(i, at - i));
    i = at + 1;
    const std::size_t end = text.find('@', i);
    const std::string_view name =
        end == std::string_view::npos ? std::string_view() : text.substr(i, end - i);
    const auto value = std::find_if(values.begin(), values.end(),
                                    [&](const auto& v) { return !name.empty() && v.first == name; });
    if (value == values.end()) {
      out += '@';
    } else {
      out.append(value->second);
      i = end + 1;
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// ---- bash and zsh -----------------------------------------------------------------

// What the bash and zsh scripts spell differently where they have the same
// shape.
struct ShDialect {
  std::string_view loop;       // over the words before the cursor
  std::string_view read_word;  // the word at `i`
  std::string_view skip_step;  // on a word that follows an option's name
  std::string_view arm_open;   // before a case pattern: zsh's "(", or nothing
  std::string (*values)(const std::vector<std::string>&);  // sets the possible values
};

std::string bash_values(const std::vector<std::string>& words) {
  return "words=" + sh_quote(joined(words));
}

std::string zsh_values(const std::vector<std::string>& words) {
  return "vals=(" + joined(quoted(words, sh_quote)) + ")";
}

const ShDialect kBash{"for ((i = 1; i < COMP_CWORD; i++)); do", "word=${COMP_WORDS[i]}",
                      // "--opt=value" comes as three words when "=" breaks words
                      "[[ $word == \"=\" ]] || skip=0", "", bash_values};
const ShDialect kZsh{"for ((i = 2; i < CURRENT; i++)); do", "word=${words[i]}", "skip=0", "(",
                     zsh_values};

// The loop that bash and zsh share: walk the words before the cursor, find
// the command they reach, count its positional words and step over the values
// of options.
std::string word_walk(const CompNode& root, const ShDialect& sh) {
  std::string value_options, children;
  for (const NodeGroup& g : value_option_groups(root)) {
    value_options += filled(R"(                @nodes@)
                    case $word in
                        @words@) skip=1 last=$word ;;
                    esac
                    ;;
)",
                            {{"nodes", joined(g.nodes, " | ")},
                             {"words", joined(quoted(g.words, sh_quote), " | ")}});
  }
  each_node(root, [&](const CompNode& n) {
    for (const CompNode& c : n.children) {
      children += "            " + sh_quote(n.id + " " + c.name) + ") node=" + c.id + " npos=0 ;;\n";
    }
  });
  return filled(R"(    # Walk the words before the cursor: find the command they reach, count
    # its positional words and step over the values of options.
    @loop@
        @read_word@
        if ((skip)); then
            @skip_step@
            continue
        fi
        if ((!ended)) && [[ $word == -?* ]]; then
            if [[ $word == "--" ]]; then
                ended=1
                continue
            fi
            case $node in
@value_options@            esac
            continue
        fi
        case "$node $word" in
@children@            *) npos+=1 ;;
        esac
    done

)",
                {{"loop", sh.loop},
                 {"read_word", sh.read_word},
                 {"skip_step", sh.skip_step},
                 {"value_options", value_options},
                 {"children", children}});
}

// The cases of `case $opt in`: for each enumerated option, its values at
// each command.
std::string option_value_arms(const CompNode& root, const ShDialect& sh) {
  std::string out;
  for (const auto& [spelling, groups] : enumerated_options(root)) {
    out += "            " + std::string(sh.arm_open) + sh_quote(spelling) + ")\n";
    out += "                case $node in\n";
    for (const NodeGroup& g : groups) {
      out += "                    " + std::string(sh.arm_open) + joined(g.nodes, " | ") + ") " +
             sh.values(g.words) + " ;;\n";
    }
    out += "                esac\n                ;;\n";
  }
  return out;
}

// The cases of `case "$node $npos" in` for the possible values of positionals,
// indented by `indent`.
std::string positional_arms(const CompNode& n, const ShDialect& sh, std::string_view indent) {
  std::string out;
  for (std::size_t i = 0; i < n.positionals.size(); ++i) {
    if (n.positionals[i].empty()) continue;
    out += std::string(indent) + std::string(sh.arm_open) + sh_quote(n.id + " " + std::to_string(i)) +
           ") " + sh.values(n.positionals[i]) + " ;;\n";
  }
  return out;
}

// A bash or zsh script: `text` filled in with the name, the function's name
// ("_" and the root's id), the root's id, the word walk, the cases of option
// values, and the cases of `options` and `positionals` as each shell writes them.
std::string sh_script(const ShDialect& sh, const CompNode& root, const std::string& name,
                      const std::string& options, const std::string& positionals, std::string_view text) {
  return filled(text, {{"name", name},
                       {"fn", "_" + root.id},
                       {"root", root.id},
                       {"walk", word_walk(root, sh)},
                       {"option_values", option_value_arms(root, sh)},
                       {"options", options},
                       {"positionals", positionals}});
}

void write_bash(std::string& out, const CompNode& root, const std::string& name) {
  std::string options, positionals;
  each_node(root, [&](const CompNode& n) {
    options += "            " + n.id + ") opts=" + sh_quote(joined(offered_options(n))) + " ;;\n";
    if (!n.children.empty()) {
      positionals += "                " + sh_quote(n.id + " 0") + ") " + bash_values(child_names(n)) + " ;;\n";
    }
    positionals += positional_arms(n, kBash, "                ");
  });
  out += sh_script(kBash, root, name, options, positionals, R"(# bash completion for @name@
@fn@() {
    local cur=${COMP_WORDS[COMP_CWORD]} node=@root@ word last= opt= pre= opts= words=
    local -i i skip=0 npos=0 ended=0
    COMPREPLY=()
@walk@    if ((skip)); then
        opt=$last
        [[ $cur == "=" ]] && cur=
    elif ((!ended)) && [[ $cur == --?*=* ]]; then
        opt=${cur%%=*}
        pre=$opt=
        cur=${cur#*=}
    fi
    if [[ -n $opt ]]; then
        # the value of an option: its possible values, if it has any
        case $opt in
@option_values@        esac
    else
        case $node in
@options@        esac
        if ((!ended)) && [[ $cur == -* ]]; then
            words=$opts
        else
            case "$node $npos" in
@positionals@            esac
            # nothing else fits here: show the options
            [[ -z $words ]] && ((!ended)) && words=$opts
        fi
    fi
    COMPREPLY=($(compgen -P "$pre" -W "$words" -- "$cur"))
}

complete -o nosort -F @fn@ @name@ 2>/dev/null ||
    complete -F @fn@ @name@
)");
}

void write_zsh(std::string& out, const CompNode& root, const std::string& name) {
  std::string options, positionals;
  each_node(root, [&](const CompNode& n) {
    std::vector<std::string> os;
    for (const CompOption& o : n.options) {
      if (o.hidden) continue;
      for (const std::string& s : spellings(o)) os.push_back(zsh_described(s, o.help));
    }
    options += "        (" + n.id + ") opts=(" + joined(os) + ") ;;\n";
    if (!n.children.empty()) {
      std::vector<std::string> cs;
      for (const CompNode& c : n.children) cs.push_back(zsh_described(c.name, c.about));
      positionals += "        (" + sh_quote(n.id + " 0") + ") cands=(" + joined(cs) + ") ;;\n";
    }
    positionals += positional_arms(n, kZsh, "        ");
  });
  out += sh_script(kZsh, root, name, options, positionals, R"(#compdef @name@

@fn@() {
    local node=@root@ word last cur=${words[CURRENT]} opt
    local -a opts cands vals
    integer i skip=0 npos=0 ended=0
@walk@    if ((skip)); then
        opt=$last
    elif ((!ended)) && [[ $cur == --?*=* ]]; then
        opt=${cur%%=*}
        compset -P '*='
    fi
    if [[ -n $opt ]]; then
        # the value of an option: its possible values, if it has any
        case $opt in
@option_values@        esac
        compadd -a vals
        return
    fi
    case $node in
@options@    esac
    if ((!ended)) && [[ $cur == -* ]]; then
        _describe -t options option opts
        return
    fi
    case "$node $npos" in
@positionals@    esac
    if ((${#cands} + ${#vals})); then
        ((${#cands})) && _describe -t commands command cands
        ((${#vals})) && compadd -a vals
    elif ((!ended)); then
        # nothing else fits here: show the options
        _describe -t options option opts
    fi
}

# Autoloaded from $fpath the file is the function's body; sourced, it
# registers the function.
if [[ $funcstack[1] == @fn@ ]]; then
    @fn@ "$@"
else
    compdef @fn@ @name@
fi
)");
}

// ---- fish ---------------------------------------------------------------------

void write_fish(std::string& out, const CompNode& root, const std::string& name) {
  const std::string state = "__" + root.id + "_state";
  const std::string at = "__" + root.id + "_at";
  const std::string in = "__" + root.id + "_in";
  std::string value_options, children;
  for (const NodeGroup& g : value_option_groups(root)) {
    value_options += "                case " + joined(g.nodes) + "\n";
    value_options += "                    contains -- $word " + joined(quoted(g.words, fish_quote)) +
                     "; and set skip 1\n";
  }
  each_node(root, [&](const CompNode& n) {
    for (const CompNode& c : n.children) {
      children += "            case " + fish_quote(n.id + " " + c.name) + "\n";
      children += "                set node " + c.id + "\n                set npos 0\n";
    }
  });
  out += filled(R"(# fish completion for @name@

# Where the words before the cursor lead: the command they reach, the
# number of its positional words, and 1 when the word at the cursor is the
# value of an option (else 0).
function @state@
    set -l node @root@
    set -l npos 0
    set -l skip 0
    set -l ended 0
    for word in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        if test $ended = 0; and string match -qr -- '^-.' $word
            if test $word = --
                set ended 1
                continue
            end
            switch $node
@value_options@            end
            continue
        end
        switch "$node $word"
@children@            case '*'
                set npos (math $npos + 1)
        end
    end
    printf '%s\n' $node $npos $skip
end

# At the command NODE (and at its positional NPOS when given), not at the
# value of an option.
function @at@ --argument-names node npos
    set -l state (@state@)
    test "$state[1]" = $node; and test "$state[3]" = 0; or return 1
    test -z "$npos"; or test "$state[2]" = $npos
end

# At the command NODE, the values of its options included.
function @in@ --argument-names node
    set -l state (@state@)
    test "$state[1]" = $node
end

)",
                {{"name", name},
                 {"state", state},
                 {"root", root.id},
                 {"at", at},
                 {"in", in},
                 {"value_options", value_options},
                 {"children", children}});
  const std::string c = "complete -c " + name;
  out += c + " -f\n";
  each_node(root, [&](const CompNode& n) {
    for (const CompNode& child : n.children) {
      out += c + " -n " + fish_quote(at + " " + n.id) + " -a " + fish_words({child.name}, true);
      if (!child.about.empty()) out += " -d " + fish_quote(child.about);
      out += "\n";
    }
    for (std::size_t i = 0; i < n.positionals.size(); ++i) {
      if (n.positionals[i].empty()) continue;
      out += c + " -n " + fish_quote(at + " " + n.id + " " + std::to_string(i)) + " -a " +
             fish_words(n.positionals[i], false) + "\n";
    }
    for (const CompOption& o : n.options) {
      if (o.hidden) continue;
      out += c + " -n " + fish_quote(in + " " + n.id);
      if (!o.short_name.empty()) out += " -s " + fish_quote(o.short_name.substr(1));
      if (!o.long_name.empty()) out += " -l " + fish_quote(o.long_name.substr(2));
      if (o.takes_value) {
        out += " -x";
        if (!o.values.empty()) out += " -a " + fish_words(o.values, false);
      }
      if (!o.help.empty()) out += " -d " + fish_quote(o.help);
      out += "\n";
    }
  });
}

// ---- PowerShell -----------------------------------------------------------------

void write_powershell(std::string& out, const CompNode& root, const std::string& name) {
  const auto q = [](std::string_view s) { return doubled_quote(s); };
  const auto list = [&](const std::vector<std::string>& words) {
    return "@(" + joined(quoted(words, q), ", ") + ")";
  };
  out += "using namespace System.Management.Automation\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + q(name) + " -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    # Command and option names are case-sensitive, and so are these tables.\n";
  out += "    $children = [Collections.Hashtable]::new([StringComparer]::Ordinal)\n";
  out += "    $valueOptions = [Collections.Hashtable]::new([StringComparer]::Ordinal)\n";
  out += "    $positionals = [Collections.Hashtable]::new([StringComparer]::Ordinal)\n";
  out += "    # names and descriptions, alternating\n";
  out += "    $commands = [Collections.Hashtable]::new([StringComparer]::Ordinal)\n";
  out += "    $options = [Collections.Hashtable]::new([StringComparer]::Ordinal)\n";
  each_node(root, [&](const CompNode& n) {
    std::vector<std::string> subs, opts;
    for (const CompNode& c : n.children) {
      out += "    $children[" + q(n.id + " " + c.name) + "] = " + q(c.id) + "\n";
      subs.push_back(c.name);
      subs.push_back(c.about.empty() ? c.name : c.about);
    }
    for (const CompOption& o : n.options) {
      for (const std::string& s : spellings(o)) {
        if (o.takes_value) {
          out += "    $valueOptions[" + q(n.id + " " + s) + "] = " + list(o.values) + "\n";
        }
        if (o.hidden) continue;
        opts.push_back(s);
        opts.push_back(o.help.empty() ? s : o.help);
      }
    }
    for (std::size_t i = 0; i < n.positionals.size(); ++i) {
      if (n.positionals[i].empty()) continue;
      out += "    $positionals[" + q(n.id + " " + std::to_string(i)) + "] = " +
             list(n.positionals[i]) + "\n";
    }
    out += "    $commands[" + q(n.id) + "] = " + list(subs) + "\n";
    out += "    $options[" + q(n.id) + "] = " + list(opts) + "\n";
  });
  out += "\n    $node = " + q(root.id) + "\n";
  out += R"(    $npos = 0
    $skip = $false
    $ended = $false
    $last = ''
    # Walk the words before the cursor: find the command they reach, count
    # its positional words and step over the values of options.
    $words = @($commandAst.CommandElements |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.ToString() })
    foreach ($word in ($words | Select-Object -Skip 1)) {
        if ($skip) {
            $skip = $false
            continue
        }
        if (-not $ended -and $word -like '-?*') {
            if ($word -eq '--') {
                $ended = $true
            } elseif ($valueOptions.ContainsKey("$node $word")) {
                $skip = $true
                $last = $word
            }
            continue
        }
        if ($children.ContainsKey("$node $word")) {
            $node = $children["$node $word"]
            $npos = 0
        } else {
            $npos++
        }
    }

    $cur = "$wordToComplete"
    $prefix = ''
    if (-not $skip -and -not $ended -and $cur -like '--?*=*') {
        $last = $cur.Substring(0, $cur.IndexOf('='))
        $prefix = $last + '='
        $cur = $cur.Substring($prefix.Length)
        $skip = $valueOptions.ContainsKey("$node $last")
    }
    $valueType = [CompletionResultType]::ParameterValue
    $nameType = [CompletionResultType]::ParameterName
    $candidates = @()
    if ($skip) {
        foreach ($value in $valueOptions["$node $last"]) {
            $candidates += [CompletionResult]::new($prefix + $value, $value, $valueType, $value)
        }
    } else {
        if ($ended -or -not $cur.StartsWith('-')) {
            if ($npos -eq 0) {
                $list = $commands[$node]
                for ($i = 0; $i -lt $list.Count; $i += 2) {
                    $text, $tip = $list[$i], $list[$i + 1]
                    $candidates += [CompletionResult]::new($text, $text, $valueType, $tip)
                }
            }
            foreach ($value in $positionals["$node $npos"]) {
                $candidates += [CompletionResult]::new($value, $value, $valueType, $value)
            }
        }
        if (-not $ended -and ($cur.StartsWith('-') -or $candidates.Count -eq 0)) {
            # nothing else fits here: show the options
            $list = $options[$node]
            for ($i = 0; $i -lt $list.Count; $i += 2) {
                $text, $tip = $list[$i], $list[$i + 1]
                $candidates += [CompletionResult]::new($text, $text, $nameType, $tip)
            }
        }
    }
    $typed = $prefix + $cur
    $candidates | Where-Object { $_.CompletionText.StartsWith($typed, [StringComparison]::Ordinal) }
}
)";
}

// ---- elvish -----------------------------------------------------------------------

// An elvish map literal from "&key=value" entries, one a line.
std::string elvish_map(const std::vector<std::string>& entries) {
  if (entries.empty()) return "[&]";
  std::string out = "[\n";
  for (const std::string& e : entries) out += "        " + e + "\n";
  return out + "    ]";
}

void write_elvish(std::string& out, const CompNode& root, const std::string& name) {
  const auto q = [](std::string_view s) { return doubled_quote(s); };
  std::vector<std::string> children, value_opts, positionals, commands, options;
  each_node(root, [&](const CompNode& n) {
    std::vector<std::string> subs, opts;
    for (const CompNode& c : n.children) {
      children.push_back("&" + q(n.id + " " + c.name) + "=" + q(c.id));
      subs.push_back("[" + q(c.name) + " " + q(c.about) + "]");
    }
    for (const CompOption& o : n.options) {
      for (const std::string& s : spellings(o)) {
        if (o.takes_value) {
          value_opts.push_back("&" + q(n.id + " " + s) + "=[" + joined(quoted(o.values, q)) + "]");
        }
        if (!o.hidden) opts.push_back("[" + q(s) + " " + q(o.help) + "]");
      }
    }
    for (std::size_t i = 0; i < n.positionals.size(); ++i) {
      if (n.positionals[i].empty()) continue;
      positionals.push_back("&" + q(n.id + " " + std::to_string(i)) + "=[" +
                            joined(quoted(n.positionals[i], q)) + "]");
    }
    commands.push_back("&" + q(n.id) + "=[" + joined(subs) + "]");
    options.push_back("&" + q(n.id) + "=[" + joined(opts) + "]");
  });
  out += "use str\n\n";
  out += "set edit:completion:arg-completer[" + q(name) + "] = {|@words|\n";
  out += "    var children = " + elvish_map(children) + "\n";
  out += "    var value-options = " + elvish_map(value_opts) + "\n";
  out += "    var positionals = " + elvish_map(positionals) + "\n";
  out += "    # [name description] pairs\n";
  out += "    var commands = " + elvish_map(commands) + "\n";
  out += "    var options = " + elvish_map(options) + "\n\n";
  out += "    var node = " + q(root.id) + "\n";
  out += R"(    var npos = (num 0)
    var skip = $false
    var ended = $false
    var last = ''
    # Walk the words before the cursor: find the command they reach, count
    # its positional words and step over the values of options.
    for word $words[1..-1] {
        if $skip {
            set skip = $false
        } elif (and (not $ended) (str:has-prefix $word -) (> (count $word) 1)) {
            if (eq $word --) {
                set ended = $true
            } elif (has-key $value-options $node' '$word) {
                set skip = $true
                set last = $word
            }
        } elif (has-key $children $node' '$word) {
            set node = $children[$node' '$word]
            set npos = (num 0)
        } else {
            set npos = (+ $npos 1)
        }
    }

    var cur = $words[-1]
    var prefix = ''
    if (and (not $skip) (not $ended) (str:has-prefix $cur --) (str:contains $cur =)) {
        set last = (str:split &max=2 = $cur | take 1)
        set prefix = $last'='
        set skip = (has-key $value-options $node' '$last)
    }
    var described = {|pairs|
        for pair $pairs {
            edit:complex-candidate $pair[0] &display=$pair[0]'  '$pair[1]
        }
    }
    if $skip {
        for value $value-options[$node' '$last] {
            put $prefix$value
        }
    } else {
        var found = $false
        if (or $ended (not (str:has-prefix $cur -))) {
            if (== $npos 0) {
                $described $commands[$node]
                set found = (> (count $commands[$node]) 0)
            }
            var key = $node' '(to-string $npos)
            if (has-key $positionals $key) {
                all $positionals[$key]
                set found = $true
            }
        }
        if (and (not $ended) (or (str:has-prefix $cur -) (not $found))) {
            # nothing else fits here: show the options
            $described $options[$node]
        }
    }
}
)";
}

// ---- from the definition ------------------------------------------------------

// A name made fit for shell function and variable names.
std::string identifier(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += is_ascii_alnum(c) ? c : '_';
  }
  return out;
}

CompOption option_of(const args::Arg& arg) {
  CompOption o;
  if (!arg.long_name.empty()) o.long_name = "--" + arg.long_name;
  if (arg.short_name != 0) o.short_name = std::string("-") + arg.short_name;
  o.help = arg.help;
  o.takes_value = arg.takes_value();
  o.hidden = arg.hidden;
  if (arg.value_kind == args::ValueKind::choice) o.values = arg.possible_values;
  return o;
}

// The built-in help command takes command names, several levels deep: its
// "nested commands" are the names of the commands beside it, with theirs.
CompNode names_of(const args::Command& cmd, const std::string& id) {
  CompNode n{.id = id, .name = cmd.name, .about = cmd.about};
  for (const args::Command& sub : cmd.subcommands) {
    if (!sub.is_help_command) n.children.push_back(names_of(sub, id + "__" + identifier(sub.name)));
  }
  return n;
}

CompNode node_of(const args::Command& cmd, const std::string& id) {
  CompNode n{.id = id, .name = cmd.name, .about = cmd.about};
  // Options in the order help lists them: by display order, then by name,
  // with the help flag before the version flag.
  std::vector<const args::Arg*> options;
  for (const args::Arg& arg : cmd.args) {
    if (arg.positional) {
      const bool choice = arg.value_kind == args::ValueKind::choice;
      n.positionals.push_back(choice ? arg.possible_values : std::vector<std::string>{});
    } else if (!arg.long_name.empty() || arg.short_name != 0) {
      options.push_back(&arg);
    }
  }
  const auto key = [](const args::Arg* a) {
    return a->short_name != 0 ? std::string(1, a->short_name) : a->long_name;
  };
  std::stable_sort(options.begin(), options.end(), [&](const args::Arg* a, const args::Arg* b) {
    if (a->display_order != b->display_order) return a->display_order < b->display_order;
    const bool a_version = a->action == args::ArgAction::version;
    const bool b_version = b->action == args::ArgAction::version;
    if (a_version != b_version) return b_version;
    return key(a) < key(b);
  });
  for (const args::Arg* arg : options) n.options.push_back(option_of(*arg));
  for (const args::Command& sub : cmd.subcommands) {
    const std::string sub_id = id + "__" + identifier(sub.name);
    if (sub.is_help_command) {
      CompNode help = names_of(cmd, sub_id);
      help.name = sub.name;
      help.about = sub.about;
      n.children.push_back(std::move(help));
    } else {
      n.children.push_back(node_of(sub, sub_id));
    }
  }
  return n;
}

}  // namespace

std::string completion_script(Shell shell, const args::Command& root) {
  const CompNode tree = node_of(root, identifier(root.name));
  std::string out;
  switch (shell) {
    case Shell::bash: write_bash(out, tree, root.name); break;
    case Shell::elvish: write_elvish(out, tree, root.name); break;
    case Shell::fish: write_fish(out, tree, root.name); break;
    case Shell::powershell: write_powershell(out, tree, root.name); break;
    case Shell::zsh: write_zsh(out, tree, root.name); break;
  }
  return out;
}

}  // namespace morvanta::cli
