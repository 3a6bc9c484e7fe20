// Feeds arbitrary bytes to the JSON writer as a string and as an object's key
// and value (the input cut in two), in compact and pretty text, through the
// writer and through a generic value. What is written must be UTF-8 and read
// back with our reader to the input where it was UTF-8, and otherwise to the
// input with each byte that is not part of a well-formed character replaced
// by U+FFFD. That replacement is worked out here on its own, from the code
// point each sequence spells, rather than with the decoder the writer uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "platform/utf8.hpp"

namespace fuzzed {

using namespace morvanta;

// The bytes with each one that does not begin a well-formed UTF-8 sequence
// replaced by U+FFFD, going on at the next byte.
std::string replaced(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = lead < 0x80 ? 1
                      : (lead & 0xE0) == 0xC0 ? 2
                      : (lead & 0xF0) == 0xE0 ? 3
                      : (lead & 0xF8) == 0xF0 ? 4
                                              : 0;
    bool ok = len != 0 && i + len <= s.size();
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      ok = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};  // shorter forms are overlong
    ok = ok && cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void check(bool holds) {
  if (!holds) std::abort();
}

void check_text(const std::string& text) {
  check(is_valid_utf8(text));
  check(replaced(text) == text);
}

}  // namespace fuzzed

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvanta;
  using fuzzed::check;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string want = fuzzed::replaced(in);
  if (is_valid_utf8(in)) check(want == in);

  const std::string_view key = in.substr(0, size / 2);
  const std::string_view member = in.substr(size / 2);
  const std::map<std::string, std::string> want_object{
      {fuzzed::replaced(key), fuzzed::replaced(member)}};
  json::Value value = json::Value::object();
  value.as_object()[std::string(key)] = json::Value(std::string(member));

  for (bool pretty : {false, true}) {
    json::Writer string(pretty);
    string.string(in);
    fuzzed::check_text(string.text());
    check(decode_json<std::string>(string.text()) == want);
    check(json::parse(string.text()) == json::Value(want));

    json::Writer object(pretty);
    object.begin_object();
    object.key(key);
    object.string(member);
    object.end_object();
    fuzzed::check_text(object.text());
    check((decode_json<std::map<std::string, std::string>>(object.text())) == want_object);

    const std::string written = pretty ? json::write_pretty(value) : json::write(value);
    check(written == object.text());
  }
  return 0;
}
