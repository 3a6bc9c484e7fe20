// `trigger`: sends one of the service's provider samples to a source of the
// scope as a test event, or lists the samples when no provider is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/args.hpp"
#include "records/fixtures.hpp"
#include "records/sources.hpp"
#include "records/test_events.hpp"

namespace morvanta {

class ApiClient;
struct Scope;

// Without a provider prints the sample table; with a provider and an event
// type fetches that sample, picks the source, prepares the payload and sends
// it, then prints "Sent {provider} {type} to {source}: {event id}\n" (with
// "  (failed verification: quarantined, not delivered)" before the newline
// for a quarantined event). Errors pass to the caller; nothing is printed
// after one.
boost::asio::awaitable<void> trigger_command(const ApiClient& client, const Scope& scope,
                                             const TriggerArgs& args);

// GET /api/fixtures: the samples the service offers, in its order.
boost::asio::awaitable<std::vector<records::FixtureSummary>> list_fixtures(const ApiClient& client);

// The sample, or for a 404 "No sample for {p} {t}. There are:\n  {lines}"
// offering the samples of sample_lines (none when the list cannot be had).
boost::asio::awaitable<records::Fixture> fetch_fixture(const ApiClient& client,
                                                       const std::string& provider,
                                                       const std::string& event_type);

// "{provider} {event type}" of the samples of `provider` (exact, case
// counts), or of every sample when none has that provider.
std::vector<std::string> sample_lines(const std::vector<records::FixtureSummary>& fixtures,
                                      std::string_view provider);

// The names of the sources, in order.
std::vector<std::string> source_names(const std::vector<records::Source>& sources);

// The first source whose lower-cased name contains `pattern` (lower-case).
std::optional<records::Source> match_trigger_sources(std::vector<records::Source> sources,
                                                     std::string_view pattern);

// "{label} has no sources yet. Create one with `morvanta sources create <name>`."
std::string no_sources_message(std::string_view scope_label);

// The source to send to: the one --source names; else the only one; else the
// only one whose name contains the provider, letter case ignored.
boost::asio::awaitable<records::Source> pick_source(const ApiClient& client, const Scope& scope,
                                                    const TriggerArgs& args);

// The request body that sends `payload` with the sample's headers.
records::NewTestEvent new_test_event(const records::Fixture& sample, std::string payload,
                                     bool sign);

// The line printed after a send.
std::string sent_line(std::string_view provider, std::string_view event_type,
                      std::string_view source, const records::TestEvent& answer);

}  // namespace morvanta
