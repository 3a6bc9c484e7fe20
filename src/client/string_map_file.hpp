// The form shared by credentials.json and instants.json: one JSON object
// whose members map server keys to tokens, each value a string. Written
// pretty with two-space indentation, members in ascending byte order of their
// keys, no final newline ("{}" when empty), owner-only, and always replaced
// whole in one step, so a crash never leaves half a file behind.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace morvanta {

using StringMap = std::map<std::string, std::string>;

// The map in the file. A missing or unreadable file, a text that is not JSON,
// or any other shape than an object of strings gives an empty map, silently.
StringMap read_string_map(const std::filesystem::path& path);

// The map in the file, read in order to change and rewrite it. As
// read_string_map, except that a file that exists but cannot be read
// (permission denied, an I/O error) is an error "reading {path}": rewriting
// it from an empty map would throw away entries nobody could see.
StringMap read_string_map_to_rewrite(const std::filesystem::path& path);

// Replaces the file with the map. Creates the file's directory first when it
// is missing (owner-only), failing with "creating {directory}"; a file
// without a directory part lives in the working directory, which is never
// created. A failed write is "writing {path}".
void write_string_map(const std::filesystem::path& path, const StringMap& map);

}  // namespace morvanta
