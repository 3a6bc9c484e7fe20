#include "client/string_map_file.hpp"

#include <optional>
#include <system_error>
#include <utility>
#include <string_view>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/error.hpp"
#include "platform/private_file.hpp"

namespace morvanta {
namespace {

// A store holds a few tokens; anything much larger is not one.
constexpr std::size_t max_store_size = 1024 * 1024;

// The map in a text, or an empty one when the text is not exactly one JSON
// object of strings (white space may follow it). Members are checked as they
// are read, so a non-string value counts even when a later member repeats its
// key with a string.
StringMap parse_string_map(std::string_view text) {
  try {
    return decode_json<StringMap>(text);
  } catch (const Error&) {
    return {};
  }
}

std::string render(const StringMap& map) {
  json::Writer writer(/*pretty=*/true);
  writer.begin_object();
  for (const auto& [key, token] : map) {
    writer.key(key);
    writer.string(token);
  }
  writer.end_object();
  return writer.take();
}

void create_store_directory(const std::filesystem::path& dir) {
  try {
    create_private_directories(dir);
  } catch (Error& error) {
    throw std::move(error.context("creating " + dir.string()));
  }
}

}  // namespace

StringMap read_string_map(const std::filesystem::path& path) {
  std::optional<std::string> text;
  try {
    text = read_file_if_present(path, max_store_size);
  } catch (Error& error) {
    throw std::move(error.context("reading " + path.string()));
  }
  return text ? parse_string_map(*text) : StringMap{};
}

void update_string_map(const std::filesystem::path& path,
                       const std::function<bool(StringMap& map)>& change) {
  const std::filesystem::path dir = path.parent_path();
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
    StringMap empty;
    if (!change(empty)) return;
    create_store_directory(dir);
  }
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  std::optional<FileLock> lock;
  try {
    lock.emplace(FileLock::exclusive(lock_path));
  } catch (Error& error) {
    throw std::move(error.context("locking " + lock_path.string()));
  }
  StringMap map = read_string_map(path);
  if (change(map)) write_string_map(path, map);
}

void check_string_map_writable(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) create_store_directory(dir);
  read_string_map(path);
  try {
    probe_private_file(path);
  } catch (Error& error) {
    throw std::move(error.context("writing " + path.string()));
  }
}

void write_string_map(const std::filesystem::path& path, const StringMap& map) {
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) create_store_directory(dir);
  try {
    write_private_file(path, render(map));
  } catch (Error& error) {
    throw std::move(error.context("writing " + path.string()));
  }
}

}  // namespace morvanta
