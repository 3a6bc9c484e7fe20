// Forwarding targets as users write them: `--forward` values of the form
// "URL[,source=NAME][,event-type=TYPE]" and the target texts inside them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/url.hpp"

namespace morvanta {

// One forwarding target as text, as the settings file keeps it.
struct ForwardSpec {
  std::string url;                       // the target as typed, trimmed
  std::vector<std::string> sources;      // source IDs or names; empty means every source
  std::vector<std::string> event_types;  // empty means every event type

  friend bool operator==(const ForwardSpec&, const ForwardSpec&) = default;
};

// Parses one `--forward` value. Errors:
//   "`{}` has no URL; use URL[,source=NAME][,event-type=TYPE]" (the value),
//   "`{}` in `{}` is not source=NAME or event-type=TYPE" (piece, value),
//   and those of parse_target_url.
ForwardSpec parse_forward_spec(std::string_view value);

// Turns a target text into an http(s) URL with a host: a port (optionally
// with "+", at most 65535) means http://localhost:PORT, a text holding "://"
// is a URL, anything else gets "http://" in front. Errors, quoting the
// trimmed text:
//   "invalid target `{}`" (over the parser's reason),
//   "the target must be a port or an http(s) URL, got `{}`".
Url parse_target_url(std::string_view text);

}  // namespace morvanta
