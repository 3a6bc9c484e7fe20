// A parsed URL, read and written as the WHATWG URL Standard does it.
//
// The parser covers the whole basic URL parser: special schemes (http, https,
// ws, wss, ftp, file) and the rest, host parsing with the IPv4 number forms,
// IPv6, percent-decoding and domain-to-ASCII, ports, dot segments,
// percent-encoding, and resolution against a base URL. Its serialisation
// agrees with a browser's `new URL(input, base).href`.
//
// Failures throw a morvanta::Error whose text is a short reason such as
// "relative URL without a base" or "invalid port number"; callers put their
// own context above it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

class Url {
 public:
  // Parses an absolute URL (no base).
  static Url parse(std::string_view input);

  // Parses `input` against `base`: relative references resolve, absolute
  // URLs parse as they are.
  static Url parse(std::string_view input, const Url& base);

  // Resolves a reference against this URL (same as parse(reference, *this)).
  Url join(std::string_view reference) const { return parse(reference, *this); }

  // The whole serialised URL.
  const std::string& href() const noexcept { return href_; }

  // The serialised URL without its user name and password: the text to show
  // of a URL that may hold credentials, since either may be a secret.
  std::string href_without_credentials() const;

  // Lower-case scheme without the ":".
  const std::string& scheme() const noexcept { return scheme_; }
  bool is_special() const noexcept;

  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }

  // The serialised host: a domain, "1.2.3.4", "[::1]", an opaque host or "".
  // has_host() tells a null host from an empty one.
  bool has_host() const noexcept { return host_.has_value(); }
  std::string_view host() const noexcept { return host_ ? std::string_view(*host_) : std::string_view(); }

  // The explicit port; a scheme's default port is never kept.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // The explicit port, else the scheme's default port, else none.
  std::optional<std::uint16_t> port_or_default() const noexcept;

  // The serialised path ("/a/b", or an opaque path such as "a@b" of mailto:).
  std::string path() const;
  bool has_opaque_path() const noexcept { return opaque_path_; }

  // Query and fragment without their "?" and "#"; none when absent, "" when
  // the URL ends in a bare "?" or "#".
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  // Replaces the scheme as the `protocol` setter does: http may become https,
  // ws or wss, but a special scheme never becomes a non-special one and the
  // reverse. Returns false, changing nothing, where the standard refuses.
  bool set_scheme(std::string_view scheme);

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;
  void serialise();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;  // one entry holding the whole text when opaque
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// A host as name resolution and socket addresses take it: an IPv6 address
// ("[::1]") without its brackets, any other host as it is.
std::string_view bare_host(std::string_view host) noexcept;

}  // namespace morvanta
