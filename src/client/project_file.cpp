/*
 * Finds, reads, writes and combines the per-directory settings. listen_settings drives the rest:
 * it finds the file, locks it, reads it, merges the options, and saves when the result differs.
 * Reading goes through the describe functions, while writing is spelled out in project_file_text,
 * so a new field must be added to both and keep the same key. Errors gain the path and the failed
 * action on their way up.
 */
#include "client/project_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/error.hpp"
#include "platform/private_file.hpp"

namespace morvanta {

// How the file reads. Its text is written by project_file_text, which leaves
// out what this description would write as null or []. Messages about a bad
// target name it "struct Spec".
constexpr auto describe(json::of<ForwardSpec>) {
  using json::key;
  // Without a default, `url` must be present. The lists may be missing and are then empty, but
  // null is refused for them. The order here is also the order of the array form: ["4000", ["s"]]
  // is a url and its sources.
  return json::record<ForwardSpec>("Spec", key("url", &ForwardSpec::url),
                                   key("sources", &ForwardSpec::sources, json::defaulted),
                                   key("event_types", &ForwardSpec::event_types, json::defaulted));
}

constexpr auto describe(json::of<ProjectFile>) {
  using P = ProjectFile;
  using json::key;
  // `project` and `environment` may be missing or null, both read as none. `forward` is required,
  // though it may be [].
  return json::record<P>("ProjectFile",
                         key("project", &P::project, json::defaulted | json::omit_none),
                         key("environment", &P::environment, json::defaulted | json::omit_none),
                         key("forward", &P::forward));
}

namespace {

namespace fs = std::filesystem;

void write_strings(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

// The lock of the settings file itself: shared to read it, exclusive to read
// it and write it back. None when the file is gone. Error: "reading {}".
std::optional<FileLock> lock_project_file(const fs::path& path, FileLock::Sharing sharing) {
  try {
    return FileLock::of_file(path, sharing);
  } catch (Error& e) {
    // The error is caught by non-const reference so that it can be moved into the new one with its
    // chain intact.
    throw std::move(e).context(fmt::format("reading {}", path.string()));
  }
}

}  // namespace

std::optional<fs::path> find_project_file(const fs::path& directory) {
  fs::path dir = directory;
  for (;;) {
    fs::path candidate = dir / project_file_name;
    std::error_code ec;
    // The overload with an error code returns false instead of throwing, so a path that can't be
    // examined just sends the search one level up.
    if (fs::is_regular_file(candidate, ec)) return candidate;
    fs::path parent = dir.parent_path();
    // The root is its own parent, which ends the loop: /a/b tries /a/b, /a and /, then stops. A
    // relative path ends when its parent is empty.
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

ProjectFile parse_project_file(std::string_view text) { return decode_json<ProjectFile>(text); }

ProjectFile read_project_file(const fs::path& path) {
  std::optional<std::string> text;
  try {
    text = read_file_if_present(path);
    // An absent file is turned into the system's error inside the try, so it gets the same
    // "reading" context as other failures.
    if (!text) throw Error::from_errno(ENOENT);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("reading {}", path.string()));
  }
  // A try of its own, so that only a decoding error is called "not valid".
  try {
    return parse_project_file(*text);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("{} is not valid", path.string()));
  }
}

std::string project_file_text(const ProjectFile& file) {
  json::Writer w(/*pretty=*/true);
  w.begin_object();
  if (file.project) {
    w.key("project");
    w.string(*file.project);
  }
  if (file.environment) {
    w.key("environment");
    w.string(*file.environment);
  }
  // Written even when there are no targets, because the reader refuses a file without this key.
  w.key("forward");
  w.begin_array();
  for (const ForwardSpec& spec : file.forward) {
    w.begin_object();
    w.key("url");
    w.string(spec.url);
    write_strings(w, "sources", spec.sources);
    write_strings(w, "event_types", spec.event_types);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  std::string text = w.take();
  text.push_back('\n');
  return text;
}

void write_project_file(const ProjectFile& file, const fs::path& path) {
  try {
    rewrite_file(path, project_file_text(file));
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("writing {}", path.string()));
  }
}

bool project_file_changed(const std::optional<ProjectFile>& saved, const ProjectFile& next) {
  return !saved || *saved != next;
}

ListenSettings listen_settings(const fs::path& directory, const ListenOptions& options,
                               std::ostream& out) {
  const std::optional<fs::path> found = find_project_file(directory);
  // Held until the file is read and, when it changes, written: a writer
  // reads what the one before it wrote, and none cuts into another's write.
  const auto sharing =
      options.forward.empty() ? FileLock::Sharing::shared : FileLock::Sharing::exclusive;
  std::optional<FileLock> lock = found ? lock_project_file(*found, sharing) : std::nullopt;
  std::optional<ProjectFile> saved;
  // Read even when --forward replaces the targets: the saved project and environment still count,
  // and an invalid file ends the call before anything is written over it.
  if (found) saved = read_project_file(*found);

  ListenSettings settings;
  if (!options.forward.empty()) {
    for (const auto& value : options.forward) settings.forward.push_back(parse_forward_spec(value));
    for (ForwardSpec& spec : settings.forward) {
      // Fills only the empty lists. With --source stripe and --event-type a, "4000,type=x" becomes
      // sources [stripe] and event types [x].
      if (spec.sources.empty()) spec.sources = options.sources;
      if (spec.event_types.empty()) spec.event_types = options.event_types;
    }
  } else if (saved) {
    settings.forward = saved->forward;
  } else {
    throw Error(
        "Give a port for the preview (`morvanta listen 3000`), or --forward <url> to get your own "
        "events (after `morvanta login`).");
  }

  settings.project = options.project ? options.project : saved ? saved->project : std::nullopt;
  settings.environment = options.environment ? *options.environment
                         : saved && saved->environment ? *saved->environment
                                                       : std::string("dev");

  if (!options.forward.empty()) {
    ProjectFile next;
    next.project = settings.project;
    // The comparison is exact, so "Dev" is saved. Choosing "dev" over a saved "prod" leaves the
    // key out, which counts as a change and removes it from the file.
    if (settings.environment != "dev") next.environment = settings.environment;
    next.forward = settings.forward;
    if (project_file_changed(saved, next)) {
      const fs::path path = found ? *found : directory / project_file_name;
      write_project_file(next, path);
      // Released before the message, so a slow `out` doesn't keep another save waiting.
      lock.reset();
      out << fmt::format("Saved the targets in {}.\n", path.string());
      out.flush();
    }
  }
  return settings;
}

}  // namespace morvanta
