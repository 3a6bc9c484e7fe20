// The payload `trigger` sends: a provider sample's body, changed by
// PATH=VALUE edits and, on request, by the user in their editor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "records/fixtures.hpp"

namespace morvanta {

// The most segments a path may have: as deep as a JSON text may nest.
inline constexpr std::size_t max_path_depth = json::Reader::max_depth;

// Applies one "path=value" edit to `document` in place. The path is split at
// "."; each segment is an object key or a list index. Missing object members
// on the way are created as empty objects; a list never grows. The value text
// is read as JSON, or taken as a plain string when it is not JSON. On an
// error the document may hold objects the edit created; discard it then.
// Errors:
//   "`{edit}` is not path=value, e.g. data.object.amount=500"
//   "`{path}` is not a path like data.object.amount"
//   "`{path}` goes through a value that isn't an object or a list"
//   "`{segment}` in `{path}` is not an index of a list of {length}"
//   "`{path}` is {n} levels deep; a path may go at most 127 deep" (a long
//   path is quoted by its first 63 bytes and "...")
void apply_set(json::Value& document, std::string_view edit);

// `segment` as an index below `length`: decimal digits with an optional
// leading "+". Anything else fails with the list-index error above.
std::size_t parse_list_index(std::string_view segment, std::size_t length, std::string_view path);

// The text to send: the sample's body byte for byte without edits; with
// edits, the body parsed, edited in order and written as pretty JSON (keys
// sorted, no final newline); with `edit`, that text as the user left it in
// their editor, untrimmed. Errors: "the sample's body is not JSON" (the
// reader's error as cause), those of apply_set and edit_in_editor, and
// "The edited payload is empty; nothing was sent."; EndedBySignal for a
// SIGTERM or SIGHUP while the editor runs (edit_in_editor_or_end_by_signal).
boost::asio::awaitable<std::string> prepare_payload(records::Fixture sample,
                                                   std::vector<std::string> edits, bool edit);

}  // namespace morvanta
