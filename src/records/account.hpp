// Who is signed in and what they can reach: the session with its user,
// organizations, projects and environments. Read only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace morvanta::records {

struct Environment {
  std::string id{};
  std::string kind{};  // the name the user knows it by, such as "dev"
  std::optional<std::int64_t> retention_days{};
};

struct Project {
  std::string id{};
  std::string organization_id{};
  std::string name{};
  std::vector<Environment> environments{};
};

struct Organization {
  std::string id{};
  std::string name{};
  std::string role{};
  std::vector<Project> projects{};
};

struct User {
  std::string id{};
  std::string email{};
  std::optional<std::string> name{};
  bool onboarded = false;  // absent reads as false; null is refused
};

struct Session {
  User user{};
  std::vector<Organization> organizations{};
};

constexpr auto describe(json::of<Environment>) {
  using R = Environment;
  using json::key;
  return json::record<R>("Environment",
      key("id", &R::id),
      key("kind", &R::kind),
      key("retention_days", &R::retention_days));
}

constexpr auto describe(json::of<Project>) {
  using R = Project;
  using json::key;
  return json::record<R>("Project",
      key("id", &R::id),
      key("organization_id", &R::organization_id),
      key("name", &R::name),
      key("environments", &R::environments));
}

constexpr auto describe(json::of<Organization>) {
  using R = Organization;
  using json::key;
  return json::record<R>("Organization",
      key("id", &R::id),
      key("name", &R::name),
      key("role", &R::role),
      key("projects", &R::projects));
}

constexpr auto describe(json::of<User>) {
  using R = User;
  using json::key;
  return json::record<R>("User",
      key("id", &R::id),
      key("email", &R::email),
      key("name", &R::name),
      key("onboarded", &R::onboarded, json::defaulted));
}

constexpr auto describe(json::of<Session>) {
  using R = Session;
  using json::key;
  return json::record<R>("Session",
      key("user", &R::user),
      key("organizations", &R::organizations));
}

}  // namespace morvanta::records
