// Provider samples: example webhook requests that `trigger` sends to a source.
// Read only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace morvanta::records {

// An entry of the sample list.
struct FixtureSummary {
  std::string provider{};  // as typed on the command line, e.g. stripe
  std::string event_type{};
  std::string description{};
};

// One sample. Its summary's keys stand at the top level of the object and are
// read from what is left once `headers` and `body` have been read.
struct Fixture {
  FixtureSummary summary{};
  std::vector<std::pair<std::string, std::string>> headers{};  // [name, value]
  std::string body{};
};

constexpr auto describe(json::of<FixtureSummary>) {
  using R = FixtureSummary;
  using json::key;
  return json::record<R>("FixtureSummary",
      key("provider", &R::provider),
      key("event_type", &R::event_type),
      key("description", &R::description));
}

constexpr auto describe(json::of<Fixture>) {
  using R = Fixture;
  using json::key;
  return json::record<R>("Fixture",
      json::flatten(&R::summary),
      key("headers", &R::headers),
      key("body", &R::body));
}

}  // namespace morvanta::records
