/*
 * Prepares the text to send from a sample's body. Without edits the body is never parsed, so it
 * may be in any format. With edits it is parsed once, apply_set changes that one document for each
 * edit in turn, and the result is written out again. The editor, if asked for, comes last and so
 * sees the edited text. Failures surface as Error exceptions, and a half-edited document is
 * dropped with the coroutine's locals.
 */
#include "commands/payload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/editor.hpp"
#include "json/json.hpp"
#include "platform/error.hpp"
#include "platform/white_space.hpp"

namespace morvanta {
namespace {

// Gives one segment more than there are dots, empty ones included: "a..b" yields "a", "" and "b",
// and an empty path yields one empty segment. The result therefore has at least one element, which
// apply_set relies on when it calls back(). The segments are views into `path` and must not
// outlive its text.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return segments;
}

// The value text as JSON, or as the string it spells when it is not JSON,
// so that note=hello needs no quotes.
json::Value read_value(std::string_view text) {
  // 500 becomes a number and true a boolean, while hello, True and an empty text fail to parse and
  // are kept as strings.
  try {
    return json::parse(text);
  } catch (const Error&) {
    return json::Value(text);
  }
}

// A path as quoted in a message: whole up to 64 bytes, else its start and
// "...", cut before a UTF-8 continuation byte.
std::string shortened(std::string_view path) {
  constexpr std::size_t shown = 63;
  if (path.size() <= shown + 1) return std::string(path);
  // path[cut] is the first byte left out. If it continues a character, the cut would split that
  // character, so it moves back to the character's first byte. A three-byte character starting at
  // byte 62 moves the cut from 63 to 62.
  std::size_t cut = shown;
  while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
  return std::string(path.substr(0, cut)) + "...";
}

Error not_a_container(std::string_view path) {
  return Error(fmt::format("`{}` goes through a value that isn't an object or a list", path));
}

}  // namespace

std::size_t parse_list_index(std::string_view segment, std::size_t length,
                             std::string_view path) {
  std::string_view digits = segment;
  // std::from_chars takes no plus sign, so one is removed by hand. "++1" still fails because of
  // the second.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::size_t index = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, index);
  // from_chars stops quietly at the first character that is no digit, as in "1e0", so the whole
  // text must have been used up. A number too large for std::size_t is reported through `ec`.
  const bool all_digits = !digits.empty() && digits.front() != '-' && ptr == end;
  if (ec != std::errc() || !all_digits || index >= length) {
    throw Error(fmt::format("`{}` in `{}` is not an index of a list of {}", segment, path, length));
  }
  return index;
}

void apply_set(json::Value& document, std::string_view edit) {
  // Only the first "=" separates, so filter=a=b sets "filter" to "a=b" and a key can't contain
  // "=".
  const std::size_t eq = edit.find('=');
  if (eq == std::string_view::npos) {
    throw Error(fmt::format("`{}` is not path=value, e.g. data.object.amount=500", edit));
  }
  const std::string_view path = edit.substr(0, eq);
  // A deeper path would build a document no JSON reader takes back, and
  // writing it would recurse as deep as the path is long.
  const std::size_t depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '.')) + 1;
  if (depth > max_path_depth) {
    throw Error(fmt::format("`{}` is {} levels deep; a path may go at most {} deep",
                            shortened(path), depth, max_path_depth));
  }
  const std::vector<std::string_view> segments = split_path(path);
  // Runs before the walk, so an empty segment is refused while the document is still untouched.
  for (const std::string_view segment : segments) {
    if (segment.empty()) throw Error(fmt::format("`{}` is not a path like data.object.amount", path));
  }
  json::Value value = read_value(edit.substr(eq + 1));

  // Walks to the container of the last segment. For a.b.c=1 on an empty object it creates "a" and
  // "b" and stops at "b". An existing member is followed whatever its type; if it is a number,
  // say, the next step reports that the path can't go through it.
  json::Value* node = &document;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (json::Object* object = node->if_object()) {
      auto it = object->find(segments[i]);
      if (it == object->end()) it = object->emplace(std::string(segments[i]), json::Object{}).first;
      node = &it->second;
    } else if (json::Array* array = node->if_array()) {
      node = &(*array)[parse_list_index(segments[i], array->size(), path)];
    } else {
      throw not_a_container(path);
    }
  }
  const std::string_view last = segments.back();
  // Replaces whatever value is there, of any type. An object gains the key if it is missing, but a
  // list index must already exist.
  if (json::Object* object = node->if_object()) {
    object->insert_or_assign(std::string(last), std::move(value));
  } else if (json::Array* array = node->if_array()) {
    (*array)[parse_list_index(last, array->size(), path)] = std::move(value);
  } else {
    throw not_a_container(path);
  }
}

// The parameters are taken by value so that the coroutine owns them while it is suspended in the
// editor.
boost::asio::awaitable<std::string> prepare_payload(records::Fixture sample,
                                                   std::vector<std::string> edits, bool edit) {
  std::string text = sample.body;
  if (!edits.empty()) {
    json::Value document;
    try {
      document = json::parse(text);
    } catch (const Error& e) {
      throw Error("the sample's body is not JSON").caused_by(e);
    }
    for (const std::string& one : edits) apply_set(document, one);
    text = json::write_pretty(document);
  }
  if (edit) {
    text = co_await edit_in_editor_or_end_by_signal(std::move(text));
    // The trimmed text serves only for this check; the user's own white space is sent along. The
    // check applies only after editing, so an empty sample body passes when no editor is used.
    if (trim_white_space(text).empty()) {
      throw Error("The edited payload is empty; nothing was sent.");
    }
  }
  co_return text;
}

}  // namespace morvanta
