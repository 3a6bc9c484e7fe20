/*
 * Turns forwarding specs into targets and answers which sources and events those targets take. An
 * empty list in a target means "everything", and takes_source, wanted_event_types and
 * accepts_event all rest on that rule. The same targets therefore serve both for choosing sources
 * and connection filters and for picking the URLs of a delivered event.
 */
#include "listen/target.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "client/scope.hpp"
#include "platform/error.hpp"

namespace morvanta::listen {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) noexcept {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string source_names(const std::vector<records::Source>& sources) {
  std::string out;
  for (const auto& s : sources) {
    if (!out.empty()) out += ", ";
    out += s.name;
  }
  return out;
}

}  // namespace

std::vector<records::Source> select_sources(const std::vector<records::Source>& sources,
                                            const std::vector<std::string>& names) {
  if (names.empty()) return sources;
  // Marking by index and copying in a second pass gives the scope's order and drops repeats,
  // whatever order the names came in.
  std::vector<bool> chosen(sources.size(), false);
  for (const auto& name : names) {
    bool found = false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // The search goes on after a match, because one name can be the ID of one source and the
      // name of another; both are then chosen.
      if (names_record(name, sources[i].id, sources[i].name)) chosen[i] = found = true;
    }
    if (!found) {
      throw Error(fmt::format("No source `{}` here; there are {}.", name, source_names(sources)));
    }
  }
  std::vector<records::Source> out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (chosen[i]) out.push_back(sources[i]);
  }
  return out;
}

std::vector<Target> build_targets(const std::vector<ForwardSpec>& specs,
                                  const std::vector<records::Source>& sources) {
  std::vector<Target> targets;
  targets.reserve(specs.size());
  for (const auto& spec : specs) {
    auto selected = select_sources(sources, spec.sources);
    std::vector<std::string> ids;
    // With no names given, selected holds every source, but the IDs stay empty so that the target
    // keeps its "takes everything" meaning.
    if (!spec.sources.empty()) {
      ids.reserve(selected.size());
      for (auto& s : selected) ids.push_back(std::move(s.id));
    }
    targets.push_back(Target{parse_target_url(spec.url), std::move(ids), spec.event_types});
  }
  return targets;
}

bool takes_source(const Target& target, std::string_view source_id) noexcept {
  return target.sources.empty() || contains(target.sources, source_id);
}

std::vector<records::Source> filter_sources(const std::vector<records::Source>& sources,
                                            const std::vector<Target>& targets) {
  std::vector<records::Source> out;
  for (const auto& s : sources) {
    if (std::any_of(targets.begin(), targets.end(),
                    [&](const Target& t) { return takes_source(t, s.id); })) {
      out.push_back(s);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> wanted_event_types(const std::vector<Target>& targets,
                                                           std::string_view source_id) {
  std::vector<std::string> types;
  for (const auto& t : targets) {
    if (!takes_source(t, source_id)) continue;
    // One such target overrides types already collected. No value means every type, while an empty
    // list means that no target takes the source. Targets with {x, y} and {y, z} give x, y, z.
    if (t.event_types.empty()) return std::nullopt;
    for (const auto& type : t.event_types) {
      if (!contains(types, type)) types.push_back(type);
    }
  }
  return types;
}

bool accepts_event(const Target& target, const std::optional<std::string>& source_id,
                   const std::optional<std::string>& event_type) noexcept {
  // An event without a source ID passes only a target that takes every source; the type test below
  // works alike.
  bool source_ok = target.sources.empty() || (source_id && contains(target.sources, *source_id));
  bool type_ok =
      target.event_types.empty() || (event_type && contains(target.event_types, *event_type));
  return source_ok && type_ok;
}

std::vector<Url> matching_target_urls(const std::vector<Target>& targets, const records::Push& push) {
  std::vector<Url> urls;
  for (const auto& t : targets) {
    // Repeats are kept: two matching targets with the same URL give it twice.
    if (accepts_event(t, push.source_id, push.event_type)) urls.push_back(t.url);
  }
  return urls;
}

}  // namespace morvanta::listen
