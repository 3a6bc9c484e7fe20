/*
 * Parses URL text into the parts of a Url and writes them back in one normal form. UrlParser
 * cleans the input, then run() feeds it byte by byte to the reader of the current state; the
 * readers collect text in buffer_, fill the fields of url_ and choose the next state. Host text
 * goes through parse_host, which gives an IPv6, IPv4, domain or opaque host. Input that breaks a
 * rule leaves through fail() as an Error. The stored href_ does not follow the fields by itself,
 * so run() and set_scheme end with serialise().
 */
#include "http/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "http/percent_encoding.hpp"
#include "platform/ascii.hpp"
#include "platform/error.hpp"
#include "platform/icu_library.hpp"
#include "platform/utf8.hpp"

namespace morvanta {
namespace {

// The reasons a URL fails to parse, as short English texts.
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIdna = "invalid international domain name";
constexpr const char* kBadDomainChar = "invalid domain character";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";

// Never returns, which lets callers dereference an optional right after the check that calls this.
[[noreturn]] void fail(const char* reason) { throw Error(reason); }

// Lies outside 0 to 255, so at() can return it beside byte values and a NUL byte in the input is
// not taken for the end.
constexpr int kEof = -1;


// Gives nothing for "file" too, which is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// For these schemes a backslash counts as a slash and the host follows the domain rules. All of
// them but "file" also need a host that is not empty.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Percent-encode sets. Every byte of a non-ASCII code point is in each of
// them, so encoding byte by byte gives the UTF-8 percent-encoding.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The switch sees only 0x20 to 0x7E. "%" is in none of the sets, so an escape already in the
// input, such as "%2F", passes through and is not encoded a second time.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
             c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  // No enumerator gets here; a set added without a case would encode every byte.
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  append_percent_encoded(out, text, [set](unsigned char c) { return in_set(c, set); });
}

void append_encoded(std::string& out, char c, EncodeSet set) {
  append_encoded(out, std::string_view(&c, 1), set);
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- hosts ----------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A "%" that is still here after decoding was an incomplete or a doubly encoded escape: "%2541"
// decodes to "%41" and is refused.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Parses one part of an IPv4 address: decimal, octal after "0", or hex after
// "0x". Values past 2^32 saturate; they fail later either way.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The size test leaves a lone "0" decimal. "0x" with nothing after it passes and counts as 0,
  // since the digit loop then has nothing to read.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // The cap of 2^40 keeps value * 16 + 15 far from overflowing 64 bits however long the part is,
    // and it still exceeds the largest limit in parse_ipv4, 2^32.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// The result is never empty, so callers may use back() at once: "" gives one empty part and "1.2."
// gives "1", "2" and "". The parts are views into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether a domain's last label makes it an IPv4 address.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    // One empty part alone means an empty domain; otherwise the empty part comes from a trailing
    // dot, which does not count.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number refuses them: "a.09" holds a bad octal part,
  // so it goes on to parse_ipv4 and fails there instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

std::string parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) fail(kBadIpv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) fail(kBadIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) fail(kBadIpv4);
  }
  // There are one to four numbers here, so the limit runs from 2^32 for a single number down to
  // 256 for the last of four.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) fail(kBadIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // The limit above keeps the last number out of the bytes filled here, so the sum cannot carry
    // over and fits 32 bits.
    address += numbers[i] << (8 * (3 - i));
  }
  return serialise_ipv4(static_cast<std::uint32_t>(address));
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 with a strict comparison below passes over a lone zero piece and lets the
  // earlier of two equal runs win.
  int best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    // After a zero run, j already stands on the next nonzero piece or on 8; without a run, i must
    // move by itself.
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // Past the start, the piece before has already written one colon, so a single one completes
      // the "::".
      out += i == 0 ? "::" : ":";
      // The loop's own increment skips the last piece of the run. In 2001:db8::1 the run starts at
      // 2 with length 5, so i becomes 6 here and 7 for the final piece.
      i += best - 1;
      continue;
    }
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Drops leading zeros, so 0x0db8 gives "db8"; the test for shift 0 makes a zero piece still
      // write one "0".
      if (digit || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Takes the text between the brackets. `piece` is the next slot to fill, and `compress`, once set,
// is the slot just after the "::".
std::string parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') fail(kBadIpv6);
    p += 2;
    // The "::" takes one slot, which stays zero, so it stands for at least one piece. The swaps at
    // the end widen the gap as needed.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) fail(kBadIpv6);
    if (at(p) == ':') {
      // A colon at the start of a piece is the second one of a "::", because the piece before has
      // read its own colon. Only one "::" is allowed, since two would leave their lengths open.
      if (compress) fail(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits, so a fifth is neither a dot nor a colon and fails below.
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) fail(kBadIpv6);
      // Goes back over digits that were read as hex, because in an IPv4 part they are decimal.
      p -= length;
      if (piece > 6) fail(kBadIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        if (numbers_seen > 0) {
          // A dot must stand between two numbers; a fifth number or any other byte fails.
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            fail(kBadIpv6);
          }
        }
        if (!is_ascii_digit(at(p))) fail(kBadIpv6);
        std::optional<unsigned> part;
        while (is_ascii_digit(at(p))) {
          const auto digit = static_cast<unsigned>(at(p) - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            // A digit after a leading zero fails, so "0" is fine and "01" is not.
            fail(kBadIpv6);
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) fail(kBadIpv6);
          ++p;
        }
        // Two numbers share one piece: 1 and then 2 give 1 * 0x100 + 2 = 0x0102. That is why
        // `piece` moves on after the second and the fourth number only.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) fail(kBadIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // The address may end in "::" but not in a single colon.
      if (at(p) == kEof) fail(kBadIpv6);
    } else if (at(p) != kEof) {
      fail(kBadIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after the "::" to the end, and the zeros they change places with fill
    // the gap. For "1::2" the 2 sits in slot 2 with compress 2, so one swap takes it to slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    fail(kBadIpv6);
  }
  return serialise_ipv6(address);
}

// UTS #46 processing as the URL standard asks for it: non-transitional, with
// the bidi and joiner checks, but without STD3 rules, hyphen checks or DNS
// length checks.
const UIDNA* uts46() {
  using Closer = decltype(IcuLibrary::uidna_close);
  // Opened on first use and kept for the life of the process. A failure status is kept too, as
  // null, which domain_to_ascii turns into an Error on each call that needs ICU.
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    const IcuLibrary& icu = icu_library();
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = icu.uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? made : nullptr, icu.uidna_close);
  }();
  return idna.get();
}

// Such a label is plain ASCII, yet its Punycode has to be checked, so it must not take the short
// way in domain_to_ascii.
bool has_ace_label(std::string_view domain) {
  for (const auto label : split_dots(domain)) {
    if (starts_with_ignoring_ascii_case(label, "xn--")) return true;
  }
  return false;
}

std::string domain_to_ascii(const std::string& domain) {
  // Plain ASCII names need only lower-casing, so they never ask for the ICU library.
  if (is_ascii(domain) && !has_ace_label(domain)) {
    std::string out = domain;
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr) fail(kBadIdna);
  // ICU reports these in info.errors whatever options it was opened with, so the checks left out
  // are masked here.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A first guess at the size. On overflow ICU returns the length it needs and the second attempt
  // uses that; a second overflow counts as a failure below.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = icu_library().uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
        static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) fail(kBadIdna);
    out.resize(static_cast<std::size_t>(length));
    break;
  }
  // An ACE label must decode to something.
  for (const auto label : split_dots(out)) {
    if (label == "xn--") fail(kBadIdna);
  }
  return out;
}

// Unlike a domain, this host is neither decoded nor lower-cased: "A%41" stays as written, and
// bytes outside printable ASCII become escapes.
std::string parse_opaque_host(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (forbidden_host_char(static_cast<unsigned char>(c))) fail(kBadDomainChar);
    append_encoded(out, c, EncodeSet::c0_control);
  }
  return out;
}

// Brackets mean IPv6 under any scheme. Otherwise `special` decides between an opaque host and a
// domain, and a domain whose last label is a number must be a valid IPv4 address.
std::string parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') fail(kBadIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  // The input is well-formed UTF-8 already, but the decoded escapes need not be ("%FF"), so the
  // text is repaired again before IDNA sees it.
  const std::string domain = utf8_lossy(percent_decode(input));
  const std::string ascii = domain_to_ascii(domain);
  // Text that is not empty can still map to nothing, as a lone soft hyphen does.
  if (ascii.empty()) fail(kEmptyHost);
  // This has to follow decoding and mapping, because both can produce delimiters: "a%2Fb" has
  // become "a/b" by now, and letting it through would end the host early in the href.
  for (char c : ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) fail(kBadDomainChar);
  }
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// ---- paths ------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

// The path state keeps escapes as they are, so a dot written as "%2e" must be recognised here or
// it would escape the handling of dot segments.
bool double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The form in which read_path stores a drive letter that opens a file path; "C|" has become "C:"
// there.
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// What follows the letter must end the segment: "C:/x" and "C|" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

}  // namespace

// ---- the state machine ------------------------------------------------------

class UrlParser {
 public:
  // `base` may be null. Otherwise it must live until run() returns, since only the pointer is
  // kept.
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and
    // newlines anywhere; ill-formed UTF-8 reads as U+FFFD.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input_ = utf8_lossy(cleaned);
    buffer_.reserve(input_.size());
  }

  // Moves url_ out at the end, so a parser serves for one run.
  Url run();

 private:
  // The states, in the groups that one function each reads.
  enum class State {
    scheme_start, scheme, no_scheme,                                             // read_scheme
    special_relative_or_authority, path_or_authority, relative, relative_slash,  // read_relative
    special_authority_slashes, special_authority_ignore_slashes, authority,      // read_authority
    host, port,                                                                  // read_host
    file, file_slash, file_host,                                                 // read_file
    path_start, path, opaque_path,                                               // read_path
    query, fragment,                                                             // read_query
  };
  using Reader = void (UrlParser::*)(int c);
  static const Reader kReaders[];  // what reads each state, in the order of State

  // The cast keeps bytes from 0x80 up positive, so none of them can equal kEof.
  int at(std::size_t i) const {
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  // At the end of the input pointer_ + 1 lies past size(), where substr would throw.
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1) : std::string_view();
  }
  bool special() const { return special_; }
  // The one place that sets the scheme while parsing, so that special_ stays in step with it;
  // slash(), segment_end() and the host rules depend on that flag.
  void take_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = special_scheme(url_.scheme_);
  }
  bool slash(int c) const { return c == '/' || (c == '\\' && special()); }
  // The end of an authority, a host, a port or a path segment.
  bool segment_end(int c) const { return c == kEof || slash(c) || c == '?' || c == '#'; }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Needs a base. The states that call this are entered only after read_scheme has found one.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // At "?" the query starts, at "#" the fragment: true when `c` was either.
  bool start_query_or_fragment(int c) {
    if (c == '?') {
      url_.query_ = std::string();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::fragment;
    } else {
      return false;
    }
    return true;
  }

  // Reads `c` in the state the parser is in.
  void step(int c) { (this->*kReaders[static_cast<std::size_t>(state_)])(c); }
  void read_scheme(int c);
  void read_relative(int c);
  void read_authority(int c);
  void read_host(int c);
  void read_file(int c);
  void read_path(int c);
  void read_query(int c);

  // Cleaned text that does not change after the constructor; pointer_ counts its bytes, not its
  // code points.
  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // May equal input_.size(), which is the position where the readers see kEof.
  std::size_t pointer_ = 0;
  // The text of the part being read, emptied before the next part starts. The exception is a drive
  // letter that file_host leaves for the path state.
  std::string buffer_;
  // Set at the first "@"; a later one shows that the earlier "@" belonged to the user information.
  bool at_sign_seen_ = false;
  // While this holds, a colon belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  // Set at the first ":" of the user information; from then on the text goes to the password, even
  // across a further "@".
  bool password_token_seen_ = false;
  bool special_ = false;
  bool back_ = false;  // the step asked to see the same position again
  // The step asked to read from position 0 again, because what looked like a scheme was none.
  bool restart_ = false;
};

// A state added or moved in the enum needs the same change here: the static_assert in run() checks
// the number of entries, not their order.
const UrlParser::Reader UrlParser::kReaders[] = {
    &UrlParser::read_scheme,    &UrlParser::read_scheme,    &UrlParser::read_scheme,
    &UrlParser::read_relative,  &UrlParser::read_relative,  &UrlParser::read_relative,
    &UrlParser::read_relative,  &UrlParser::read_authority, &UrlParser::read_authority,
    &UrlParser::read_authority, &UrlParser::read_host,      &UrlParser::read_host,
    &UrlParser::read_file,      &UrlParser::read_file,      &UrlParser::read_file,
    &UrlParser::read_path,      &UrlParser::read_path,      &UrlParser::read_path,
    &UrlParser::read_query,     &UrlParser::read_query,
};

// Each round reads one position and then moves on. The loop ends only after a step at the end of
// the input that did not ask to go back, so a state handed kEof by back_ still sees it and can
// close its part.
Url UrlParser::run() {
  static_assert(std::size(kReaders) == static_cast<std::size_t>(State::fragment) + 1);
  // "pointer - 1" at position 0 wraps around to npos, and the increment
  // brings it back to 0, as the standard's pointer arithmetic does.
  constexpr auto npos = static_cast<std::size_t>(-1);
  for (pointer_ = 0;;) {
    back_ = restart_ = false;
    step(at(pointer_));
    if (restart_) {
      pointer_ = npos;
    } else if (back_) {
      --pointer_;
    }
    // npos is the largest size_t, so without the first test a restart would look like the end.
    if (pointer_ != npos && pointer_ >= input_.size()) break;
    ++pointer_;
  }
  url_.serialise();
  return std::move(url_);
}

// scheme_start, scheme, no_scheme: the scheme, or else the base to start from.
void UrlParser::read_scheme(int c) {
  switch (state_) {
    case State::scheme_start:
      if (is_ascii_alpha(c)) {
        buffer_ += ascii_lower(static_cast<char>(c));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        back_ = true;
      }
      return;

    case State::scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += ascii_lower(static_cast<char>(c));
      } else if (c == ':') {
        take_scheme(std::move(buffer_));
        // A moved-from string has no specified content, so it is cleared before its next use.
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          // With a base of the same scheme, "http:x" is read as a relative URL.
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::path_or_authority;
          // Passes over the slash that remaining() has just shown, so the next state starts with
          // the byte after it.
          ++pointer_;
        } else {
          url_.opaque_path_ = true;
          // An opaque path lives in path_[0] alone, which read_path appends to, so the element
          // must exist first.
          url_.path_.assign(1, std::string());
          state_ = State::opaque_path;
        }
      } else {
        // In "foo/bar" the letters pass for a scheme until the slash; they are then read again as
        // a relative URL.
        buffer_.clear();
        state_ = State::no_scheme;
        restart_ = true;
      }
      return;

    case State::no_scheme:
      if (base_ == nullptr) fail(kNoBase);
      if (base_->opaque_path_) {
        // Against a base such as "mailto:a" only a fragment can be resolved, because there are no
        // segments to join.
        if (c != '#') fail(kOpaqueBase);
        take_scheme(base_->scheme_);
        url_.path_ = base_->path_;
        url_.opaque_path_ = true;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else {
        state_ = base_->scheme_ == "file" ? State::file : State::relative;
        back_ = true;
      }
      return;

    default:
      return;
  }
}

// special_relative_or_authority, path_or_authority, relative, relative_slash:
// what of the base a relative URL keeps.
void UrlParser::read_relative(int c) {
  switch (state_) {
    case State::special_relative_or_authority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        back_ = true;
      }
      return;

    case State::path_or_authority:
      // One slash is already behind, so a second one starts an authority and anything else is the
      // path's first byte.
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        back_ = true;
      }
      return;

    case State::relative:
      take_scheme(base_->scheme_);
      if (slash(c)) {
        state_ = State::relative_slash;
      } else {
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        // An empty reference and "#x" keep the base's path and query, while "?x" replaces the
        // query.
        if (!start_query_or_fragment(c) && c != kEof) {
          // A path of its own drops the base's query and last segment: "c" against "/a/b" gives
          // "/a/c".
          url_.query_.reset();
          shorten_path();
          state_ = State::path;
          back_ = true;
        }
      }
      return;

    case State::relative_slash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        // One slash keeps the base's authority but not its path, so "/x" replaces the path whole.
        copy_authority_from_base();
        state_ = State::path;
        back_ = true;
      }
      return;

    default:
      return;
  }
}

// special_authority_slashes, special_authority_ignore_slashes, authority: the
// slashes before an authority and its user information.
void UrlParser::read_authority(int c) {
  switch (state_) {
    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        back_ = true;
      }
      return;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        back_ = true;
      }
      return;

    case State::authority:
      if (c == '@') {
        // The earlier "@" was text and was dropped when its part was stored, so it is put back
        // encoded: "a@b@h" gives the user name "a%40b" and the host "h".
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // Only the first colon separates name and password; a later one is encoded as "%3A".
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_, b, EncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (segment_end(c)) {
        if (at_sign_seen_ && buffer_.empty()) fail(kEmptyHost);
        pointer_ -= buffer_.size() + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return;

    default:
      return;
  }
}

// host, port.
void UrlParser::read_host(int c) {
  switch (state_) {
    case State::host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) fail(kEmptyHost);
        url_.host_ = parse_host(buffer_, special());
        buffer_.clear();
        state_ = State::port;
      } else if (segment_end(c)) {
        back_ = true;
        if (special() && buffer_.empty()) fail(kEmptyHost);
        url_.host_ = buffer_.empty() ? std::string() : parse_host(buffer_, special());
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return;

    case State::port:
      if (is_ascii_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (segment_end(c)) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Checking after each digit keeps the value below 655360, so it cannot overflow;
            // leading zeros are harmless, as in "00080".
            if (port > 65535) fail(kBadPort);
          }
          const auto value = static_cast<std::uint16_t>(port);
          if (default_port(url_.scheme_) == value) {
            url_.port_.reset();
          } else {
            url_.port_ = value;
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        back_ = true;
      } else {
        fail(kBadPort);
      }
      return;

    default:
      return;
  }
}

// file, file_slash, file_host: a file URL's start, with what it keeps of a
// file base and its drive letters.
void UrlParser::read_file(int c) {
  switch (state_) {
    case State::file:
      // Needed here as well, since a relative URL comes from no_scheme without a scheme of its
      // own.
      take_scheme("file");
      url_.host_ = std::string();
      if (c == '/' || c == '\\') {
        state_ = State::file_slash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (!start_query_or_fragment(c) && c != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_))) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::path;
          back_ = true;
        }
      } else {
        state_ = State::path;
        back_ = true;
      }
      return;

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)) &&
              !base_->path_.empty() && normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::path;
        back_ = true;
      }
      return;

    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        back_ = true;
        if (windows_drive_letter(buffer_)) {
          // The buffer stays: the path state takes it as the first segment.
          state_ = State::path;
        } else if (buffer_.empty()) {
          url_.host_ = std::string();
          state_ = State::path_start;
        } else {
          std::string host = parse_host(buffer_, true);
          if (host == "localhost") host.clear();
          url_.host_ = std::move(host);
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return;

    default:
      return;
  }
}

// path_start, path, opaque_path: the path, segment by segment, or whole.
void UrlParser::read_path(int c) {
  switch (state_) {
    case State::path_start:
      if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') back_ = true;
      } else if (!start_query_or_fragment(c) && c != kEof) {
        state_ = State::path;
        if (c != '/') back_ = true;
      }
      return;

    case State::path:
      if (segment_end(c)) {
        const bool at_slash = slash(c);
        if (double_dot(buffer_)) {
          shorten_path();
          // A dot segment that ends the path leaves an empty segment behind to keep the final
          // slash: "/a/b/.." gives "/a/".
          if (!at_slash) url_.path_.emplace_back();
        } else if (single_dot(buffer_)) {
          if (!at_slash) url_.path_.emplace_back();
        } else {
          // Only the first segment of a file path can be a drive; a later "C|" stays as it is.
          if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        // After a slash or at the end this changes nothing, and the state stays as it is.
        start_query_or_fragment(c);
      } else {
        append_encoded(buffer_, static_cast<char>(c), EncodeSet::path);
      }
      return;

    case State::opaque_path:
      if (!start_query_or_fragment(c) && c != kEof) {
        append_encoded(url_.path_[0], static_cast<char>(c), EncodeSet::c0_control);
      }
      return;

    default:
      return;
  }
}

// query, fragment.
void UrlParser::read_query(int c) {
  switch (state_) {
    case State::query:
      if (c == kEof || c == '#') {
        const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
        append_encoded(*url_.query_, buffer_, set);
        buffer_.clear();
        // Only "#" or the end gets here, so a further "?" is plain query text.
        start_query_or_fragment(c);
      } else {
        buffer_ += static_cast<char>(c);
      }
      return;

    case State::fragment:
      if (c != kEof) append_encoded(*url_.fragment_, static_cast<char>(c), EncodeSet::fragment);
      return;

    default:
      return;
  }
}

// ---- Url ----------------------------------------------------------------------

Url Url::parse(std::string_view input) { return UrlParser(input, nullptr).run(); }

Url Url::parse(std::string_view input, const Url& base) { return UrlParser(input, &base).run(); }

bool Url::is_special() const noexcept { return special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  return port_ ? port_ : default_port(scheme_);
}

std::string Url::path() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// Rebuilds the text from a copy, so this URL keeps its credentials.
std::string Url::href_without_credentials() const {
  if (username_.empty() && password_.empty()) return href_;
  Url shown = *this;
  shown.username_.clear();
  shown.password_.clear();
  shown.serialise();
  return std::move(shown.href_);
}

// All checks come before the first change, so a false result leaves the URL as it was.
bool Url::set_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_ascii_alpha(scheme[0])) return false;
  std::string lowered;
  for (char c : scheme) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    lowered += ascii_lower(c);
  }
  // Special and other schemes read hosts and slashes by different rules, so the stored parts would
  // not suit the other kind.
  if (special_scheme(lowered) != is_special()) return false;
  if (lowered == "file" && (!username_.empty() || !password_.empty() || port_)) return false;
  // A file URL may lack a host, which the other special schemes need.
  if (scheme_ == "file" && host().empty()) return false;
  scheme_ = std::move(lowered);
  if (port_ && port_ == default_port(scheme_)) port_.reset();
  serialise();
  return true;
}

// Must run after any change to the fields, since href_ is otherwise out of date.
void Url::serialise() {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as a host.
    out += "/.";
  }
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  href_ = std::move(out);
}

// The result is a view into the argument: "[::1]" gives "::1". The size test comes first because
// front() and back() need a view that is not empty.
std::string_view bare_host(std::string_view host) noexcept {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace morvanta
