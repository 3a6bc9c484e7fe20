/*
 * Reads the text of a forward option: a target, then optional source and event type filters
 * separated by commas. parse_forward_spec splits the value, has parse_target_url check the first
 * piece and collects the filters, throwing an Error that quotes the offending text.
 * parse_target_url also accepts a bare port or a host without a scheme and completes it to an http
 * URL.
 */
#include "client/forward_option.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/error.hpp"
#include "platform/white_space.hpp"

namespace morvanta {
namespace {

// An optional "+" and one or more ASCII digits worth at most 65535.
std::optional<std::uint16_t> as_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value stays below 655,360 and cannot overflow however long the
    // text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Url parse_target_url(std::string_view text) {
  const std::string_view target = trim_white_space(text);
  std::string url_text;
  if (const auto port = as_port(target)) {
    url_text = fmt::format("http://localhost:{}", *port);
  } else if (target.find("://") != std::string_view::npos) {
    url_text = target;
  } else {
    url_text = fmt::format("http://{}", target);
  }
  std::optional<Url> url;
  try {
    url = Url::parse(url_text);
  } catch (Error& error) {
    throw std::move(error).context(fmt::format("invalid target `{}`", target));
  }
  if ((url->scheme() != "http" && url->scheme() != "https") || !url->has_host()) {
    throw Error(fmt::format("the target must be a port or an http(s) URL, got `{}`", target));
  }
  return std::move(*url);
}

ForwardSpec parse_forward_spec(std::string_view value) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    // The last piece has no comma after it, and npos as the length takes the rest. Every comma
    // splits, so the URL itself cannot contain one.
    pieces.push_back(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }

  const std::string_view url = trim_white_space(pieces.front());
  if (url.empty()) {
    throw Error(fmt::format("`{}` has no URL; use URL[,source=NAME][,event-type=TYPE]", value));
  }
  // Called only for its errors; spec keeps the trimmed text as it was written, so "8080" stays
  // "8080".
  parse_target_url(url);

  ForwardSpec spec;
  spec.url = url;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = trim_white_space(pieces[i]);
    const std::size_t equals = piece.find('=');
    // Splits at the first "=", so "source=a=b" names "a=b". Without one the whole piece is the key
    // and the empty name gets it refused, as happens to the empty piece after a trailing comma.
    const std::string_view key = piece.substr(0, equals);
    const std::string_view name =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (!name.empty() && key == "source") {
      spec.sources.emplace_back(name);
    } else if (!name.empty() && (key == "event-type" || key == "type")) {
      spec.event_types.emplace_back(name);
    } else {
      throw Error(fmt::format("`{}` in `{}` is not source=NAME or event-type=TYPE", piece, value));
    }
  }
  return spec;
}

}  // namespace morvanta
