// The project and environment a signed-in command works in, and the
// resolution of the names users type (projects, environments, sources,
// destinations) to the service's records.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/account.hpp"
#include "records/destinations.hpp"
#include "records/sources.hpp"

namespace morvanta {

class ApiClient;

struct Scope {
  records::Project project;    // the chosen project, with all its environments
  std::string environment;     // the chosen environment's kind
  std::string environment_id;  // the chosen environment's ID
  std::string user_id;
  std::string user_email;
};

// "/api/projects/{}/environments/{}{}": the project's and environment's IDs,
// each as one path segment, then `rest` unchanged ("/sources", or "").
std::string scoped_path(const Scope& scope, std::string_view rest);

// "{} ({})": the project's name and the environment's kind, e.g. "Shop (dev)".
std::string scope_label(const Scope& scope);

// An ID or name as one path segment: bytes other than the characters a
// segment may hold are percent-encoded, and so are the dots of "." and "..",
// so a text can never reach another endpoint. Ordinary IDs stay as they are.
std::string path_segment(std::string_view text);

// True when `text` is the record's ID byte for byte, or its name with ASCII
// letters compared without case.
bool names_record(std::string_view text, std::string_view id, std::string_view name) noexcept;

// The first record, in list order, that `text` names (see names_record); the
// ID of each record is tried before its name. Null when none does.
template <class Records>
auto find_named(Records& records, std::string_view text) -> decltype(&*records.begin()) {
  for (auto& r : records) {
    if (names_record(text, r.id, r.name)) return &r;
  }
  return nullptr;
}

// One text per project: two blanks, its ID, two blanks and its name.
std::vector<std::string> project_lines(const std::vector<records::Project>& projects);

// With a project text, the first project it names; without one, the only
// project. Errors:
//   "No project `{}`. Yours:\n{}",
//   "You have no projects yet. Create one in the dashboard first.",
//   "You have several projects; pick one with --project:\n{}".
records::Project choose_project(std::vector<records::Project> projects,
                                const std::optional<std::string>& text);

// The first environment whose kind, or else whose ID, is `text` exactly.
const records::Environment* find_environment(const records::Project& project, std::string_view text);

// The environment found, or "{} has no `{}` environment; it has {}." naming
// the project, the text and every environment's kind joined with ", ".
records::Environment require_environment(const records::Environment* found,
                                         std::string_view project_name, std::string_view text,
                                         const std::vector<records::Environment>& environments);

// Chooses project and environment from the signed-in session (the part of
// resolve_scope after the session is read).
Scope scope_from_session(records::Session session, const std::optional<std::string>& project,
                         std::string_view environment);

// The source found, or "No source `{}` here; there are {}." listing the
// names, or "{} has no sources yet." with the scope's label when there are
// none.
records::Source require_source(std::optional<records::Source> found,
                               const std::vector<std::string>& names, std::string_view text,
                               const Scope& scope);

// The destination found, or "No destination `{}` here; there are {}."
records::Destination require_destination(std::optional<records::Destination> found,
                                         const std::vector<std::string>& names,
                                         std::string_view text);

// Reads the session and chooses the scope. API errors pass unchanged.
boost::asio::awaitable<Scope> resolve_scope(const ApiClient& client,
                                            std::optional<std::string> project,
                                            std::string environment);

// The scope's sources in the service's order.
boost::asio::awaitable<std::vector<records::Source>> list_sources(const ApiClient& client,
                                                                  const Scope& scope);

// The first source of the scope that `text` names (see require_source).
boost::asio::awaitable<records::Source> find_source(const ApiClient& client, const Scope& scope,
                                                    std::string text);

}  // namespace morvanta
