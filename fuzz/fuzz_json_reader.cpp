// Feeds arbitrary bytes to the JSON reader: as a generic value, as a record
// that uses every feature of the record descriptions (object and array forms,
// optional, defaulted and refusing keys, enumerations, integer widths,
// timestamps, a flattened part, an internally tagged variant, three-state
// fields, pairs and maps), and as the same record read back from the parsed
// value. Each read must succeed or throw the program's JSON error, and what
// is written must read back to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "platform/error.hpp"

namespace fuzzed {

using namespace morvanta;

enum class Mode { off, on, auto_ };
constexpr auto describe(json::of<Mode>) { return json::enumeration<Mode>("off", "on", "auto"); }

struct Plain {};
constexpr auto describe(json::of<Plain>) { return json::record<Plain>("Plain"); }
struct Windowed {
  std::uint32_t window = 60;
};
constexpr auto describe(json::of<Windowed>) {
  return json::record<Windowed>("Windowed", json::refuse_unknown,
                                json::key("window", &Windowed::window, json::defaulted));
}
using Tagged = std::variant<Plain, Windowed>;
constexpr auto describe(json::of<Tagged>) {
  return json::tagged<Tagged>("Tagged", "kind", "plain", "windowed");
}

struct Rule {
  std::optional<std::string> name;
  std::optional<Mode> mode;
};
constexpr auto describe(json::of<Rule>) {
  return json::record<Rule>("Rule", json::refuse_unknown,
                            json::key("name", &Rule::name, json::omit_none),
                            json::key("mode", &Rule::mode, json::omit_none));
}

struct Inner {
  std::string id;
  Mode mode = Mode::off;
  std::uint16_t port = 0;
  std::int32_t delta = 0;
  std::vector<Rule> rules;
  std::optional<json::Timestamp> at;
};
constexpr auto describe(json::of<Inner>) {
  using R = Inner;
  using json::key;
  return json::record<R>("Inner", key("id", &R::id), key("mode", &R::mode),
                         key("port", &R::port, json::defaulted),
                         key("delta", &R::delta, json::defaulted),
                         key("rules", &R::rules, json::defaulted), key("at", &R::at));
}

struct Outer {
  Inner inner;
  std::optional<std::string> secret;
  std::uint64_t count = 0;
  std::int64_t offset = 0;
  std::uint32_t width = 0;
  bool flag = false;
  double ratio = 0;
  std::optional<Tagged> tagged;
  json::Patch<json::Value> patch;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::map<std::string, std::uint8_t> small;
  std::optional<json::Value> any;
};
constexpr auto describe(json::of<Outer>) {
  using R = Outer;
  using json::key;
  return json::record<R>("Outer", json::flatten(&R::inner), key("secret", &R::secret),
                         key("count", &R::count, json::defaulted),
                         key("offset", &R::offset, json::defaulted),
                         key("width", &R::width, json::defaulted),
                         key("flag", &R::flag, json::defaulted),
                         key("ratio", &R::ratio, json::defaulted), key("tagged", &R::tagged),
                         key("patch", &R::patch), key("pairs", &R::pairs, json::defaulted),
                         key("small", &R::small, json::defaulted), key("any", &R::any));
}

// The same keys without the flattened part, so the array form is read too.
struct Listed {
  std::string id;
  std::optional<Tagged> tagged;
  std::vector<Mode> modes;
  std::optional<json::Timestamp> at;
};
constexpr auto describe(json::of<Listed>) {
  using R = Listed;
  using json::key;
  return json::record<R>("Listed", key("id", &R::id), key("tagged", &R::tagged),
                         key("modes", &R::modes, json::defaulted), key("at", &R::at));
}

template <class F>
bool reads(F&& f) {
  try {
    f();
    return true;
  } catch (const morvanta::Error& e) {
    if (!e.is(morvanta::ErrorKind::json)) std::abort();
    return false;
  }
}

template <class T>
void check_typed(std::string_view text) {
  T value;
  if (!reads([&] { value = decode_json<T>(text); })) return;
  std::string compact = encode_json(value);
  if (encode_json(decode_json<T>(compact)) != compact) std::abort();
  if (encode_json(decode_json<T>(encode_json_pretty(value))) != compact) std::abort();
}

}  // namespace fuzzed

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvanta;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Value value;
  if (fuzzed::reads([&] { value = json::parse(text); })) {
    std::string compact = json::write(value);
    if (json::parse(compact) != value) std::abort();
    if (json::parse(json::write_pretty(value)) != value) std::abort();
    fuzzed::reads([&] { (void)json::from_value<fuzzed::Outer>(value); });
    fuzzed::reads([&] { (void)json::from_value<fuzzed::Listed>(value); });
  }
  fuzzed::check_typed<fuzzed::Outer>(text);
  fuzzed::check_typed<fuzzed::Listed>(text);
  fuzzed::check_typed<std::vector<fuzzed::Tagged>>(text);
  return 0;
}
