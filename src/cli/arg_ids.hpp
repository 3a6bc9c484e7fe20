// The ids under which the parser keeps each argument's values. The
// definition names its arguments with these and the runner reads the
// matches back with the same, so that a misspelt id does not compile.
#pragma once

namespace morvanta::cli::arg_id {

inline constexpr const char api_url[] = "api_url";
inline constexpr const char color[] = "color";
inline constexpr const char destination[] = "destination";
inline constexpr const char edit[] = "edit";
inline constexpr const char environment[] = "environment";
inline constexpr const char event[] = "event";
inline constexpr const char event_type[] = "event_type";
inline constexpr const char event_types[] = "event_types";
inline constexpr const char forward[] = "forward";
inline constexpr const char id[] = "id";
inline constexpr const char json[] = "json";
inline constexpr const char limit[] = "limit";
inline constexpr const char name[] = "name";
inline constexpr const char new_[] = "new";
inline constexpr const char no_browser[] = "no_browser";
inline constexpr const char no_sign[] = "no_sign";
inline constexpr const char plain[] = "plain";
inline constexpr const char project[] = "project";
inline constexpr const char provider[] = "provider";
inline constexpr const char rate[] = "rate";
inline constexpr const char server[] = "server";
inline constexpr const char sets[] = "sets";
inline constexpr const char shell[] = "shell";
inline constexpr const char since[] = "since";
inline constexpr const char source[] = "source";
inline constexpr const char sources[] = "sources";
inline constexpr const char status[] = "status";
inline constexpr const char statuses[] = "statuses";
inline constexpr const char target[] = "target";
inline constexpr const char yes[] = "yes";

}  // namespace morvanta::cli::arg_id
