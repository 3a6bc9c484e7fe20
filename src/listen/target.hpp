// Forwarding targets: the local servers that `listen` sends delivered events
// to, each with the sources and event types it takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/forward_option.hpp"
#include "http/url.hpp"
#include "records/relay.hpp"
#include "records/sources.hpp"

namespace morvanta::listen {

struct Target {
  Url url;
  std::vector<std::string> sources;      // source IDs; empty takes every source
  std::vector<std::string> event_types;  // as typed; empty takes every type
};

// The scope's sources that the names select, in the scope's order and each
// once; every source when there are no names. Throws Error for a name that
// matches no source.
std::vector<records::Source> select_sources(const std::vector<records::Source>& sources,
                                            const std::vector<std::string>& names);

// One target per spec, in order; the first spec that fails ends the build
// with its error. A `ForwardSpec`'s sources are checked before its URL.
std::vector<Target> build_targets(const std::vector<ForwardSpec>& specs,
                                  const std::vector<records::Source>& sources);

bool takes_source(const Target& target, std::string_view source_id) noexcept;

// The sources some target takes, in the scope's order.
std::vector<records::Source> filter_sources(const std::vector<records::Source>& sources,
                                            const std::vector<Target>& targets);

// The event types the connection of a source should let through; none when
// a target taking the source takes every type.
std::optional<std::vector<std::string>> wanted_event_types(const std::vector<Target>& targets,
                                                           std::string_view source_id);

bool accepts_event(const Target& target, const std::optional<std::string>& source_id,
                   const std::optional<std::string>& event_type) noexcept;

// The URLs of the targets that take the delivered event, in target order.
std::vector<Url> matching_target_urls(const std::vector<Target>& targets, const records::Push& push);

}  // namespace morvanta::listen
