/*
 * Sends a provider's sample to a source as a test event, or prints the table of samples. A send
 * runs in a fixed order: fetch the sample, settle the source, prepare the payload, post it, print
 * one line. Where a choice fails, the error offers what could have been typed instead, built from
 * the service's own lists. The matching and text helpers do no requests, so they can be tested
 * without a client.
 */
#include "commands/trigger.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include "client/api_client.hpp"
#include "client/scope.hpp"
#include "commands/output.hpp"
#include "commands/payload.hpp"
#include "platform/error.hpp"
#include "platform/standard_output.hpp"
#include "platform/style.hpp"
#include "platform/unicode_case.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

}  // namespace

asio::awaitable<std::vector<records::FixtureSummary>> list_fixtures(const ApiClient& client) {
  co_return co_await api_get_json<std::vector<records::FixtureSummary>>(client, "/api/fixtures");
}

asio::awaitable<records::Fixture> fetch_fixture(const ApiClient& client,
                                                const std::string& provider,
                                                const std::string& event_type) {
  // Both names go into the path as single segments, so a typed name can only
  // ever pick a sample.
  const std::string path =
      fmt::format("/api/fixtures/{}/{}", path_segment(provider), path_segment(event_type));
  try {
    co_return co_await api_get_json<records::Fixture>(client, path);
  } catch (const Error& e) {
    // Errors other than a 404 go on unchanged. The 404 falls out of the handler because `co_await`
    // is not allowed inside a catch block, and the list still has to be requested.
    if (!e.is(ErrorKind::api) || api_error_status(e) != 404) throw;
  }
  // A 404 names what there is instead. When the list cannot be had either,
  // the message offers nothing: the missing sample is the news, not the list.
  std::vector<std::string> lines;
  try {
    lines = sample_lines(co_await list_fixtures(client), provider);
  } catch (const Error&) {
    // Failing to get the list must not replace the error about the sample, so it is swallowed
    // here.
    lines.clear();
  }
  // The separator repeats the two-space indent that the message gives the first line.
  throw Error(fmt::format("No sample for {} {}. There are:\n  {}", provider, event_type,
                          joined(lines, "\n  ")));
}

std::vector<std::string> sample_lines(const std::vector<records::FixtureSummary>& fixtures,
                                      std::string_view provider) {
  // Decides between two offers. A known provider with a mistyped event type gets that provider's
  // samples; an unknown provider gets them all. The comparison is exact, so `Stripe` is unknown
  // beside `stripe`.
  const bool known = std::any_of(fixtures.begin(), fixtures.end(),
                                 [&](const auto& f) { return f.provider == provider; });
  std::vector<std::string> lines;
  for (const records::FixtureSummary& f : fixtures) {
    if (!known || f.provider == provider) lines.push_back(f.provider + " " + f.event_type);
  }
  return lines;
}

std::vector<std::string> source_names(const std::vector<records::Source>& sources) {
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (const records::Source& s : sources) names.push_back(s.name);
  return names;
}

std::optional<records::Source> match_trigger_sources(std::vector<records::Source> sources,
                                                     std::string_view pattern) {
  for (records::Source& s : sources) {
    // Just the name is lower-cased, so a pattern with capitals would miss. An empty pattern is
    // found in every name and so picks the first source. Moving out of `s` is fine because the
    // vector was taken by value.
    if (lower_case(s.name).find(pattern) != std::string::npos) return std::move(s);
  }
  return std::nullopt;
}

std::string no_sources_message(std::string_view scope_label) {
  return fmt::format("{} has no sources yet. Create one with `morvanta sources create <name>`.",
                     scope_label);
}

asio::awaitable<records::Source> pick_source(const ApiClient& client, const Scope& scope,
                                             const TriggerArgs& args) {
  // An explicit choice settles it before the rules below are tried.
  if (args.source) co_return co_await find_source(client, scope, *args.source);
  std::vector<records::Source> sources = co_await list_sources(client, scope);
  // A lone source is taken even when its name has nothing to do with the provider.
  if (sources.size() == 1) co_return std::move(sources.front());

  // A missing provider becomes an empty pattern, which matches every name; with two or more
  // sources that is ambiguous and ends in the error below.
  const std::string pattern = lower_case(args.provider.value_or(""));
  const auto matches = std::count_if(sources.begin(), sources.end(), [&](const auto& s) {
    return lower_case(s.name).find(pattern) != std::string::npos;
  });
  // `match_trigger_sources` would take the first of several, so the count must be exactly one
  // before it is asked. Both use the same test, so the optional holds a value here. With "Stripe
  // live" and "stripe test", provider `stripe` counts 2 and the user has to choose.
  if (matches == 1) co_return *match_trigger_sources(std::move(sources), pattern);
  // No sources means no matches either, so this case arrives here and gets its own advice instead
  // of an empty list of names.
  if (sources.empty()) throw Error(no_sources_message(scope_label(scope)));
  throw Error(fmt::format("Pick the source to send to with --source: {}.",
                          joined(source_names(sources), ", ")));
}

records::NewTestEvent new_test_event(const records::Fixture& sample, std::string payload,
                                     bool sign) {
  // `method` is not set here and is therefore sent as null.
  records::NewTestEvent body;
  body.body = std::move(payload);
  body.headers = sample.headers;
  body.sign = sign;
  return body;
}

std::string sent_line(std::string_view provider, std::string_view event_type,
                      std::string_view source, const records::TestEvent& answer) {
  return safe_format("Sent {} {} to {}: {}{}\n", provider, event_type, source, answer.event_id,
                     answer.quarantined ? "  (failed verification: quarantined, not delivered)"
                                        : "");
}

asio::awaitable<void> trigger_command(const ApiClient& client, const Scope& scope,
                                      const TriggerArgs& args) {
  // A provider without an event type is not enough to pick a sample, so it gets the full table as
  // well.
  if (!args.provider || !args.event_type) {
    const std::vector<records::FixtureSummary> fixtures = co_await list_fixtures(client);
    print(fixture_table(fixtures));
    co_return;
  }
  const records::Fixture sample = co_await fetch_fixture(client, *args.provider, *args.event_type);
  // Settled before the payload is prepared, so an unclear source ends the command before any edits
  // are made.
  const records::Source source = co_await pick_source(client, scope, args);
  std::string payload = co_await prepare_payload(sample, args.sets, args.edit);

  const std::string path =
      scoped_path(scope, fmt::format("/sources/{}/test-events", path_segment(source.id)));
  // The request addresses the source by id, while the printed line shows its name.
  const auto answer = co_await api_post_json<records::TestEvent>(
      client, path, new_test_event(sample, std::move(payload), !args.no_sign));
  print(sent_line(*args.provider, *args.event_type, source.name, answer));
}

}  // namespace morvanta
