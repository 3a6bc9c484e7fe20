// The form shared by credentials.json and instants.json: one JSON object
// whose members map server keys to tokens, each value a string. Written
// pretty with two-space indentation, members in ascending byte order of their
// keys, no final newline ("{}" when empty), owner-only, and always replaced
// whole in one step, so a crash never leaves half a file behind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace morvanta {

using StringMap = std::map<std::string, std::string>;

// The map in the file. A missing file, a text that is not JSON, or any other
// shape than an object of strings gives an empty map, silently. A file that
// exists but cannot be read (permission denied, an I/O error, a directory),
// is not a regular file (a FIFO, a link to a device) or is larger than 1 MiB
// is an error "reading {path}": it is not the same as no entry, and
// rewriting it from an empty map would throw away entries nobody could see.
StringMap read_string_map(const std::filesystem::path& path);

// Changes the map in the file in one step that no other process can cut
// into: takes the exclusive lock of "{path}.lock" beside the file, reads the
// map as read_string_map does, lets `change` change it, and
// replaces the file when `change` returns true. When the file's directory is
// missing and `change` leaves an empty map alone, nothing is created;
// otherwise the directory is created first (so `change` may be called twice,
// the first time with an empty map). Errors: those of
// read_string_map and write_string_map, and "locking {lock file}".
void update_string_map(const std::filesystem::path& path,
                       const std::function<bool(StringMap& map)>& change);

// Whether the map in the file can be rewritten, without changing it: creates
// the directory when missing ("creating {}"), reads the file when it exists
// ("reading {}"), and makes and removes a new file beside it ("writing {}").
void check_string_map_writable(const std::filesystem::path& path);

// Replaces the file with the map. Creates the file's directory first when it
// is missing (owner-only), failing with "creating {directory}"; a file
// without a directory part lives in the working directory, which is never
// created. A failed write is "writing {path}".
void write_string_map(const std::filesystem::path& path, const StringMap& map);

}  // namespace morvanta
