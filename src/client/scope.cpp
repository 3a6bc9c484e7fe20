/*
 * Turns the texts a user types into records of the signed-in account, and the chosen records into
 * request paths. resolve_scope reads the session and hands it to scope_from_session, which settles
 * the project first and then an environment inside that project. The resulting Scope is what
 * list_sources and find_source use to build their path through scoped_path. The choosing steps do
 * no I/O, and a choice that fails is thrown as an Error carrying the full message.
 */
#include "client/scope.hpp"

#include <fmt/format.h>

#include <utility>

#include "client/api_client.hpp"
#include "http/percent_encoding.hpp"
#include "platform/ascii.hpp"
#include "platform/error.hpp"

namespace morvanta {
namespace {

bool unreserved(unsigned char c) noexcept {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The separator goes before each part but the first, so {"dev", "prod"} with ", " gives "dev,
// prod" and an empty list gives "".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::string path_segment(std::string_view text) {
  // URL handling resolves a whole segment of "." or ".." away, so only these two texts get their
  // dots encoded: ".." becomes "%2E%2E", while "a.b" keeps its dot.
  const bool dots_only = text == "." || text == "..";
  std::string out;
  out.reserve(text.size());
  // The predicate picks the bytes to encode. "%" is among them, so pass raw IDs: "%2F" would come
  // out as "%252F".
  append_percent_encoded(out, text, [dots_only](unsigned char c) { return dots_only || !unreserved(c); });
  return out;
}

// `rest` is not encoded here, so a caller that puts an ID or name in it must pass that part
// through path_segment first.
std::string scoped_path(const Scope& scope, std::string_view rest) {
  return fmt::format("/api/projects/{}/environments/{}{}", path_segment(scope.project.id),
                     path_segment(scope.environment_id), rest);
}

std::string scope_label(const Scope& scope) {
  return fmt::format("{} ({})", scope.project.name, scope.environment);
}

bool names_record(std::string_view text, std::string_view id, std::string_view name) noexcept {
  return text == id || equals_ignoring_ascii_case(text, name);
}

std::vector<std::string> project_lines(const std::vector<records::Project>& projects) {
  std::vector<std::string> lines;
  lines.reserve(projects.size());
  for (const auto& p : projects) lines.push_back(fmt::format("  {}  {}", p.id, p.name));
  return lines;
}

records::Project choose_project(std::vector<records::Project> projects,
                                const std::optional<std::string>& text) {
  // A given text is handled before the list size is looked at, so a single project is not picked
  // when the text names something else.
  if (text) {
    for (auto& p : projects) {
      // `p` is a reference, so without std::move the return would copy the project out of the
      // list.
      if (names_record(*text, p.id, p.name)) return std::move(p);
    }
    throw Error(fmt::format("No project `{}`. Yours:\n{}", *text, join(project_lines(projects), "\n")));
  }
  if (projects.size() == 1) return std::move(projects.front());
  if (projects.empty()) throw Error("You have no projects yet. Create one in the dashboard first.");
  throw Error(fmt::format("You have several projects; pick one with --project:\n{}",
                          join(project_lines(projects), "\n")));
}

// The result points into project.environments and is valid only while that vector lives unchanged.
// Kind and ID are tested together per environment, so an earlier ID wins over a later kind.
const records::Environment* find_environment(const records::Project& project, std::string_view text) {
  for (const auto& e : project.environments) {
    if (e.kind == text || e.id == text) return &e;
  }
  return nullptr;
}

records::Environment require_environment(const records::Environment* found,
                                         std::string_view project_name, std::string_view text,
                                         const std::vector<records::Environment>& environments) {
  // Returns a copy, which leaves the project's own list of environments whole.
  if (found) return *found;
  std::vector<std::string> kinds;
  kinds.reserve(environments.size());
  for (const auto& e : environments) kinds.push_back(e.kind);
  throw Error(fmt::format("{} has no `{}` environment; it has {}.", project_name, text, join(kinds, ", ")));
}

Scope scope_from_session(records::Session session, const std::optional<std::string>& project,
                         std::string_view environment) {
  // Flattening keeps organization order, then project order, and choose_project takes the first
  // match. That order decides between projects of the same name in two organizations.
  std::vector<records::Project> projects;
  for (auto& org : session.organizations) {
    for (auto& p : org.projects) projects.push_back(std::move(p));
  }
  Scope scope;
  scope.project = choose_project(std::move(projects), project);
  // The project must already sit in `scope`, since find_environment returns a pointer into it.
  // `env` is a copy, so moving its fields out below does not empty the entry in scope.project.
  records::Environment env = require_environment(find_environment(scope.project, environment),
                                                 scope.project.name, environment,
                                                 scope.project.environments);
  scope.environment = std::move(env.kind);
  scope.environment_id = std::move(env.id);
  scope.user_id = std::move(session.user.id);
  scope.user_email = std::move(session.user.email);
  return scope;
}

records::Source require_source(std::optional<records::Source> found,
                               const std::vector<std::string>& names, std::string_view text,
                               const Scope& scope) {
  if (found) return std::move(*found);
  if (names.empty()) throw Error(fmt::format("{} has no sources yet.", scope_label(scope)));
  throw Error(fmt::format("No source `{}` here; there are {}.", text, join(names, ", ")));
}

records::Destination require_destination(std::optional<records::Destination> found,
                                         const std::vector<std::string>& names,
                                         std::string_view text) {
  if (found) return std::move(*found);
  throw Error(fmt::format("No destination `{}` here; there are {}.", text, join(names, ", ")));
}

// The two texts are taken by value so that they live in the coroutine across the wait for the
// session. `client` is a reference and must outlive the awaitable.
boost::asio::awaitable<Scope> resolve_scope(const ApiClient& client,
                                            std::optional<std::string> project,
                                            std::string environment) {
  records::Session session = co_await api_get_json<records::Session>(client, "/api/session");
  co_return scope_from_session(std::move(session), project, environment);
}

boost::asio::awaitable<std::vector<records::Source>> list_sources(const ApiClient& client,
                                                                  const Scope& scope) {
  const std::string path = scoped_path(scope, "/sources");
  co_return co_await api_get_json<std::vector<records::Source>>(client, path);
}

boost::asio::awaitable<records::Source> find_source(const ApiClient& client, const Scope& scope,
                                                    std::string text) {
  std::vector<records::Source> sources = co_await list_sources(client, scope);
  // The names are copied before the match is moved out of `sources`, because a moved-from record
  // may have lost its name.
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (const auto& s : sources) names.push_back(s.name);
  std::optional<records::Source> found;
  if (records::Source* match = find_named(sources, text)) found = std::move(*match);
  co_return require_source(std::move(found), names, text, scope);
}

}  // namespace morvanta
