// The per-directory settings file ".morvanta.json": the project, environment
// and forwarding targets that `listen` uses in a directory and below it.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/forward_option.hpp"

namespace morvanta {

inline constexpr const char* project_file_name = ".morvanta.json";

struct ProjectFile {
  std::optional<std::string> project;      // an ID or name as typed; none: not saved
  std::optional<std::string> environment;  // none means "dev", which is never saved
  std::vector<ForwardSpec> forward;        // the targets, in order

  friend bool operator==(const ProjectFile&, const ProjectFile&) = default;
};

// The settings file that applies to `directory`: ".morvanta.json" in it or in
// the nearest ancestor, as a regular file (links followed; directories of
// that name and paths that can't be examined are passed over). None when no
// ancestor has one.
std::optional<std::filesystem::path> find_project_file(const std::filesystem::path& directory);

// Reads a settings file. Errors: "reading {}" over the system's error, or
// "{} is not valid" over the JSON reader's message with its position.
ProjectFile read_project_file(const std::filesystem::path& path);

// The file's exact text: pretty JSON with two-space indentation and one final
// line feed; `project` and `environment` only when present, a target's
// `sources` and `event_types` only when not empty.
std::string project_file_text(const ProjectFile& file);

// Decodes the text of a settings file; the JSON reader's errors unchanged.
ProjectFile parse_project_file(std::string_view text);

// Writes the file whole, keeping what it is (see rewrite_file): where a new
// file can take its place with its permissions, owner and group, the text
// goes to a temporary file beside it that is renamed over it, and a failed
// write leaves the old file whole; a file with other links, one with
// extended attributes (an access list), one whose owner or group a new file
// could not have, one in a folder that takes no new file and one mounted on
// its own are written in place. A new file gets 0666 less the umask. A link
// to a file is written through and stays a link; a link to nothing is an
// error and nothing is created. Error:
// "writing {}" over the cause ("creating a file in {folder}: ..." when the
// folder is what refuses).
void write_project_file(const ProjectFile& file, const std::filesystem::path& path);

// Whether `next` must be saved over `saved`: there is no saved file, or the
// project, environment or targets differ.
bool project_file_changed(const std::optional<ProjectFile>& saved, const ProjectFile& next);

// What `listen` works with in a directory, after the settings file and the
// command line are combined.
struct ListenSettings {
  std::string environment;             // --env, else the file's, else "dev"
  std::vector<ForwardSpec> forward;           // the targets, in order
  std::optional<std::string> project;  // --project, else the file's; none: the only one
};

// The command line of `listen` as far as the settings file is concerned.
struct ListenOptions {
  std::vector<std::string> forward;      // --forward values
  std::vector<std::string> sources;      // --source values
  std::vector<std::string> event_types;  // --event-type values
  std::optional<std::string> project;    // --project or MORVANTA_PROJECT
  std::optional<std::string> environment;  // --env or MORVANTA_ENV
};

// Combines the settings file that applies to `directory` with the options:
// --forward values replace the saved targets (--source and --event-type fill
// the lists a value leaves empty) and are saved, with the project and the
// environment ("dev" left out), when they change what the file holds; the
// file is then written where it was found, or in `directory`, and "Saved the
// targets in {}.\n" goes to `out`. The file's own lock is held from the read
// to the end of the write, so that saves at once run one after the other,
// each from what the last one wrote. Without --forward the saved targets are
// used (read under a shared lock) and nothing is written. Errors: those of
// reading, parsing and writing, and "Give a port for the preview (`morvanta
// listen 3000`), or --forward <url> to get your own events (after `morvanta
// login`)." when there are no targets at all.
ListenSettings listen_settings(const std::filesystem::path& directory, const ListenOptions& options,
                               std::ostream& out);

}  // namespace morvanta
