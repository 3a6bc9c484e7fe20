// Typed JSON records, described once: reading (object or array form, from
// text or from an already parsed value) and writing both follow from one
// description.
//
//   struct Environment {
//     std::string id;
//     std::string kind;
//     std::optional<std::uint32_t> retention_days;  // absent or null: none
//     std::vector<std::string> tags;                // absent: empty
//   };
//   constexpr auto describe(json::of<Environment>) {
//     using E = Environment;
//     using json::key;
//     return json::record<E>("Environment",                    // name in messages
//         key("id", &E::id),                                   // required
//         key("kind", &E::kind),
//         key("retention_days", &E::retention_days, json::omit_none),
//         key("tags", &E::tags, json::defaulted));
//   }
//
//   enum class DestinationType { http, cli };          // values 0..n-1, in order
//   constexpr auto describe(json::of<DestinationType>) {
//     return json::enumeration<DestinationType>("http", "cli");
//   }
//
//   auto env = decode_json<Environment>(text);   // json.hpp
//   std::string body = encode_json(env);
//
// `describe` is found by argument-dependent lookup, so it lives beside the
// type. Keys are listed in declaration order, which is the order of writing
// and of the array form.
//
// Per key:
// - required unless the member is std::optional (absent or null gives none)
//   or json::Patch (absent: unchanged, null: cleared; written: left out when
//   unchanged, null when cleared);
// - json::defaulted: absent keeps the value the member has in a default-built
//   record (give it there: `std::uint32_t window_seconds = 259200;`); null is
//   still read by the member's own rules, so it fails unless optional; in the
//   array form only defaulted keys may be missing at the end;
// - json::omit_none: a none is left out when writing (null otherwise).
// Per record (second argument, optional): json::refuse_unknown ("unknown
// field" instead of skipping undeclared keys), json::object_only (no array
// form).
// json::flatten(&R::part) takes the keys of another described record at this
// level: the record's own keys are read as they come, the others are held (in
// order, repeats kept) and the part is read from them at the closing brace. A
// record with a flattened part has no array form.
//
// json::tagged<V>("Name", "tag", "a", "b") describes a std::variant of
// described records, internally tagged: {"tag": "b", ...fields of the second
// alternative}, or ["b", ...its array form].
//
// Value types: bool, std::uint8_t/16/32/64, std::int8_t/16/32/64, double,
// std::string, Timestamp, Value (any JSON value), std::optional<T>,
// std::vector<T>, std::map<std::string, T> (last of a repeated key wins),
// std::pair<A, B> (a two-element array), json::Patch<T>, and described
// types. Anything else gets a hand-written codec: specialise json::Codec<T>
// with the three functions below (see the ones in this file).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/held.hpp"
#include "json/reader.hpp"
#include "json/timestamp.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace morvanta::json {

// ---------------------------------------------------------------------------
// Reading from a held value: where its failures are reported.

class HeldContext {
 public:
  // From a generic value (a relay frame): messages without a position.
  HeldContext() noexcept = default;
  // Inside a text being read: messages at the reader's current position.
  explicit HeldContext(const Reader& reader) noexcept : reader_(&reader) {}

  bool from_value() const noexcept { return reader_ == nullptr; }
  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void invalid_type(const Held& found, std::string_view expected) const;

 private:
  const Reader* reader_ = nullptr;
};

// ---------------------------------------------------------------------------
// Codecs. Each has:
//   static void read(Reader&, T&);                            // from text
//   static void read(const Held&, T&, const HeldContext&);    // from a held value
//   static void write(Writer&, const T&);
// `T&` arrives default-constructed.

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out);
  static void read(const Held& h, bool& out, const HeldContext& c);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out);
  static void read(const Held& h, std::string& out, const HeldContext& c);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<double> {
  static void read(Reader& r, double& out);
  static void read(const Held& h, double& out, const HeldContext& c);
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<Timestamp> {
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  static void read(Reader& r, Timestamp& out);
  static void read(const Held& h, Timestamp& out, const HeldContext& c);
  static void write(Writer& w, const Timestamp& v) { w.timestamp(v); }
};

template <>
struct Codec<Value> {
  static void read(Reader& r, Value& out) { out = r.read_value(); }
  static void read(const Held& h, Value& out, const HeldContext& c);
  static void write(Writer& w, const Value& v) { w.value(v); }
};

namespace detail {

// Integers of each width, with their names in messages.
std::uint64_t read_unsigned(Reader& r, std::uint64_t max, std::string_view name);
std::int64_t read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view name);
std::uint64_t read_unsigned(const Held& h, std::uint64_t max, std::string_view name,
                            const HeldContext& c);
std::int64_t read_signed(const Held& h, std::int64_t min, std::int64_t max, std::string_view name,
                         const HeldContext& c);

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

}  // namespace detail

template <detail::Integer I>
struct Codec<I> {
  static constexpr std::string_view name = detail::integer_name<I>();
  static void read(Reader& r, I& out) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(detail::read_signed(r, std::numeric_limits<I>::min(),
                                               std::numeric_limits<I>::max(), name));
    } else {
      out = static_cast<I>(detail::read_unsigned(r, std::numeric_limits<I>::max(), name));
    }
  }
  static void read(const Held& h, I& out, const HeldContext& c) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(detail::read_signed(h, std::numeric_limits<I>::min(),
                                               std::numeric_limits<I>::max(), name, c));
    } else {
      out = static_cast<I>(detail::read_unsigned(h, std::numeric_limits<I>::max(), name, c));
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
};

template <class U>
struct Codec<std::optional<U>> {
  static void read(Reader& r, std::optional<U>& out) {
    if (r.peek() == 'n') {
      r.read_literal("null");
      out.reset();
    } else {
      Codec<U>::read(r, out.emplace());
    }
  }
  static void read(const Held& h, std::optional<U>& out, const HeldContext& c) {
    if (h.kind == Held::Kind::null) {
      out.reset();
    } else {
      Codec<U>::read(h, out.emplace(), c);
    }
  }
  static void write(Writer& w, const std::optional<U>& v) {
    if (v) {
      Codec<U>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class U, class A>
struct Codec<std::vector<U, A>> {
  static void read(Reader& r, std::vector<U, A>& out) {
    if (r.peek() != '[') r.invalid_type("a sequence");
    r.enter();
    bool first = true;
    while (r.next_element(first)) Codec<U>::read(r, out.emplace_back());
    r.close_array();
  }
  static void read(const Held& h, std::vector<U, A>& out, const HeldContext& c) {
    if (h.kind != Held::Kind::array) c.invalid_type(h, "a sequence");
    out.reserve(h.items.size());
    for (const Held& item : h.items) Codec<U>::read(item, out.emplace_back(), c);
  }
  static void write(Writer& w, const std::vector<U, A>& v) {
    w.begin_array();
    for (const U& item : v) Codec<U>::write(w, item);
    w.end_array();
  }
};

template <class U, class C, class A>
struct Codec<std::map<std::string, U, C, A>> {
  using Map = std::map<std::string, U, C, A>;
  static void read(Reader& r, Map& out) {
    if (r.peek() != '{') r.invalid_type("a map");
    r.enter();
    bool first = true;
    while (r.next_member(first)) {
      std::string key(r.read_key());
      r.read_colon();
      U value{};
      Codec<U>::read(r, value);
      out.insert_or_assign(std::move(key), std::move(value));
    }
    r.close_object();
  }
  static void read(const Held& h, Map& out, const HeldContext& c) {
    if (h.kind != Held::Kind::object) c.invalid_type(h, "a map");
    for (const HeldMember& m : h.members) {
      U value{};
      Codec<U>::read(m.value, value, c);
      out.insert_or_assign(m.key, std::move(value));
    }
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      Codec<U>::write(w, value);
    }
    w.end_object();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view expected = "a tuple of size 2";
  static void read(Reader& r, std::pair<A, B>& out) {
    if (r.peek() != '[') r.invalid_type(expected);
    r.enter();
    bool first = true;
    if (!r.next_element(first)) too_short(r, 0);
    Codec<A>::read(r, out.first);
    if (!r.next_element(first)) too_short(r, 1);
    Codec<B>::read(r, out.second);
    r.end_fixed_array();
  }
  static void read(const Held& h, std::pair<A, B>& out, const HeldContext& c);
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }

 private:
  [[noreturn]] static void too_short(Reader& r, int n) {
    r.close_array();
    r.fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
  }
};

namespace detail {
// "invalid length {n}, expected ..." for elements left over in a held array.
[[noreturn]] void fail_leftover(const HeldContext& c, std::size_t length, std::size_t taken);
}  // namespace detail

template <class A, class B>
void Codec<std::pair<A, B>>::read(const Held& h, std::pair<A, B>& out, const HeldContext& c) {
  if (h.kind != Held::Kind::array) c.invalid_type(h, expected);
  if (h.items.size() < 2) {
    c.fail("invalid length " + std::to_string(h.items.size()) + ", expected " +
           std::string(expected));
  }
  Codec<A>::read(h.items[0], out.first, c);
  Codec<B>::read(h.items[1], out.second, c);
  if (h.items.size() > 2) detail::fail_leftover(c, h.items.size(), 2);
}

// A field of a change request with three states: left out (unchanged),
// written as null (cleared), or written with a value (set).
template <class T>
class Patch {
 public:
  Patch() = default;  // unchanged
  static Patch unchanged() { return Patch(); }
  static Patch cleared() {
    Patch p;
    p.state_ = State::cleared;
    return p;
  }
  static Patch set(T value) {
    Patch p;
    p.state_ = State::set;
    p.value_ = std::move(value);
    return p;
  }
  bool is_unchanged() const noexcept { return state_ == State::unchanged; }
  bool is_cleared() const noexcept { return state_ == State::cleared; }
  bool is_set() const noexcept { return state_ == State::set; }
  const T& value() const noexcept { return value_; }  // when set

  friend bool operator==(const Patch&, const Patch&) = default;

 private:
  enum class State : std::uint8_t { unchanged, cleared, set };
  State state_ = State::unchanged;
  T value_{};
};

template <class U>
struct Codec<Patch<U>> {
  static void read(Reader& r, Patch<U>& out) {
    if (r.peek() == 'n') {
      r.read_literal("null");
      out = Patch<U>::cleared();
    } else {
      U value{};
      Codec<U>::read(r, value);
      out = Patch<U>::set(std::move(value));
    }
  }
  static void read(const Held& h, Patch<U>& out, const HeldContext& c) {
    if (h.kind == Held::Kind::null) {
      out = Patch<U>::cleared();
    } else {
      U value{};
      Codec<U>::read(h, value, c);
      out = Patch<U>::set(std::move(value));
    }
  }
  static void write(Writer& w, const Patch<U>& v) {
    if (v.is_set()) {
      Codec<U>::write(w, v.value());
    } else {
      w.null();
    }
  }
};

// ---------------------------------------------------------------------------
// Descriptions.

template <class T>
struct of {};

struct KeyOptions {
  unsigned bits = 0;
  friend constexpr KeyOptions operator|(KeyOptions a, KeyOptions b) { return {a.bits | b.bits}; }
};
inline constexpr KeyOptions defaulted{1};
inline constexpr KeyOptions omit_none{2};

struct RecordOptions {
  unsigned bits = 0;
  friend constexpr RecordOptions operator|(RecordOptions a, RecordOptions b) {
    return {a.bits | b.bits};
  }
};
inline constexpr RecordOptions refuse_unknown{1};
inline constexpr RecordOptions object_only{2};

template <class R, class M>
struct KeyDesc {
  std::string_view name;
  M R::*member;
  KeyOptions options;
};

template <class R, class M>
struct FlattenDesc {
  M R::*member;
};

template <class R, class M>
constexpr KeyDesc<R, M> key(std::string_view name, M R::*member, KeyOptions options = {}) {
  return {name, member, options};
}

template <class R, class M>
constexpr FlattenDesc<R, M> flatten(M R::*member) {
  return {member};
}

template <class T, class... E>
struct RecordDesc {
  std::string_view name;
  RecordOptions options;
  std::tuple<E...> entries;
};

template <class T, class... E>
  requires(!std::is_same_v<E, RecordOptions> && ...)
constexpr RecordDesc<T, E...> record(std::string_view name, E... entries) {
  return {name, {}, {entries...}};
}

template <class T, class... E>
constexpr RecordDesc<T, E...> record(std::string_view name, RecordOptions options, E... entries) {
  return {name, options, {entries...}};
}

template <class E, std::size_t N>
struct EnumDesc {
  std::array<std::string_view, N> names;
};

template <class E, class... S>
constexpr EnumDesc<E, sizeof...(S)> enumeration(S... names) {
  return {{std::string_view(names)...}};
}

template <class V, std::size_t N>
struct TaggedDesc {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> variants;
};

template <class V, class... S>
constexpr TaggedDesc<V, sizeof...(S)> tagged(std::string_view name, std::string_view tag,
                                            S... variants) {
  static_assert(std::variant_size_v<V> == sizeof...(S), "one tag text per alternative");
  return {name, tag, {std::string_view(variants)...}};
}

template <class T>
concept Described = requires { describe(of<T>{}); };

// The value text of an enumeration value ("http" for DestinationType::http).
template <class E>
  requires std::is_enum_v<E>
constexpr std::string_view enum_name(E value) {
  constexpr auto desc = describe(of<E>{});
  return desc.names[static_cast<std::size_t>(value)];
}

// ---------------------------------------------------------------------------
// The codecs of described types.

namespace detail {

template <class T>
struct Presence {
  static constexpr bool optional = false;  // absent: none
  static bool none(const T&) { return false; }
  static constexpr bool patch = false;
};
template <class U>
struct Presence<std::optional<U>> {
  static constexpr bool optional = true;
  static bool none(const std::optional<U>& v) { return !v.has_value(); }
  static constexpr bool patch = false;
};
template <class U>
struct Presence<Patch<U>> {
  static constexpr bool optional = true;
  static bool none(const Patch<U>& v) { return !v.is_set(); }
  static constexpr bool patch = true;
};

template <class E>
struct IsKey : std::false_type {};
template <class R, class M>
struct IsKey<KeyDesc<R, M>> : std::true_type {};
template <class E>
struct IsFlatten : std::false_type {};
template <class R, class M>
struct IsFlatten<FlattenDesc<R, M>> : std::true_type {};

template <class E>
struct MemberOf;
template <class R, class M>
struct MemberOf<KeyDesc<R, M>> {
  using type = M;
};
template <class R, class M>
struct MemberOf<FlattenDesc<R, M>> {
  using type = M;
};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, const std::string_view* keys, std::size_t count);
std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count);
std::string invalid_length(std::size_t n, std::string_view expected);

template <class T, class Desc>
struct RecordCodec;

template <class D>
constexpr std::string_view name_of(const D& d) {
  if constexpr (IsKey<D>::value) {
    return d.name;
  } else {
    return {};
  }
}

// Whether a key may be missing from an object (in_array false) or from the
// end of the array form (in_array true) without failing the read.
template <class D>
constexpr bool absent_ok(const D& d, bool in_array) {
  if constexpr (IsKey<D>::value) {
    if (d.options.bits & defaulted.bits) return true;
    return !in_array && Presence<typename MemberOf<D>::type>::optional;
  } else {
    return true;
  }
}

template <class T, class... E>
struct RecordCodec<T, RecordDesc<T, E...>> {
  static constexpr RecordDesc<T, E...> desc = describe(of<T>{});
  static constexpr std::size_t n = sizeof...(E);
  static_assert(n <= 64, "a record has at most 64 keys");
  static constexpr bool is_key[n == 0 ? 1 : n] = {IsKey<E>::value...};
  static constexpr std::size_t key_count = (std::size_t{0} + ... + IsKey<E>::value);
  static constexpr std::size_t flatten_count = (std::size_t{0} + ... + IsFlatten<E>::value);
  static_assert(flatten_count <= 1, "a record flattens at most one part");
  static constexpr bool has_flatten = flatten_count == 1;
  static constexpr bool refuses = (desc.options.bits & refuse_unknown.bits) != 0;
  static constexpr bool array_form = !has_flatten && (desc.options.bits & object_only.bits) == 0;

  template <std::size_t I>
  using Entry = std::tuple_element_t<I, std::tuple<E...>>;
  template <std::size_t I>
  using Member = typename MemberOf<Entry<I>>::type;

  static constexpr auto names = [] {
    std::array<std::string_view, n == 0 ? 1 : n> a{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((a[I] = name_of(std::get<I>(desc.entries))), ...);
    }(std::make_index_sequence<n>{});
    return a;
  }();
  // Own keys in declaration order, for "unknown field" messages.
  static constexpr auto key_names = [] {
    std::array<std::string_view, key_count == 0 ? 1 : key_count> a{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (is_key[i]) a[k++] = names[i];
    }
    return a;
  }();
  // Whether a missing key may go without failing, and whether it may go
  // missing from the end of the array form.
  static constexpr auto may_be_absent = [] {
    std::array<bool, n == 0 ? 1 : n> a{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((a[I] = absent_ok(std::get<I>(desc.entries), false)), ...);
    }(std::make_index_sequence<n>{});
    return a;
  }();
  static constexpr auto may_end_early = [] {
    std::array<bool, n == 0 ? 1 : n> a{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((a[I] = absent_ok(std::get<I>(desc.entries), true)), ...);
    }(std::make_index_sequence<n>{});
    return a;
  }();

  static std::size_t lookup(std::string_view k, std::size_t hint) noexcept {
    for (std::size_t step = 0; step < n; ++step) {
      std::size_t i = hint + step;
      if (i >= n) i -= n;
      if (names[i].size() == k.size() && is_key[i] && names[i] == k) return i;
    }
    return npos;
  }

  using TextFn = void (*)(Reader&, T&);
  using HeldFn = void (*)(const Held&, T&, const HeldContext&);

  template <std::size_t I>
  static void read_text_at(Reader& r, T& out) {
    if constexpr (IsKey<Entry<I>>::value) {
      Codec<Member<I>>::read(r, out.*(std::get<I>(desc.entries).member));
    }
  }
  template <std::size_t I>
  static void read_held_at(const Held& h, T& out, const HeldContext& c) {
    if constexpr (IsKey<Entry<I>>::value) {
      Codec<Member<I>>::read(h, out.*(std::get<I>(desc.entries).member), c);
    }
  }
  static constexpr auto text_fns = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<TextFn, n == 0 ? 1 : n>{&read_text_at<I>...};
  }(std::make_index_sequence<n>{});
  static constexpr auto held_fns = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<HeldFn, n == 0 ? 1 : n>{&read_held_at<I>...};
  }(std::make_index_sequence<n>{});

  // The failure of a missing key after the object closed, if any.
  static std::size_t first_missing(std::uint64_t seen) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
      if (!(seen >> i & 1) && !may_be_absent[i]) return i;
    }
    return npos;
  }

  // The flattened part, read from the members held for it.
  static void read_part(std::vector<HeldMember>& rest, T& out, const HeldContext& c) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (read_part_at<I>(rest, out, c), ...);
    }(std::make_index_sequence<n>{});
  }
  template <std::size_t I>
  static void read_part_at(std::vector<HeldMember>& rest, T& out, const HeldContext& c) {
    if constexpr (IsFlatten<Entry<I>>::value) {
      using Part = Member<I>;
      Codec<Part>::read_members(rest, out.*(std::get<I>(desc.entries).member), c, true);
    }
  }

  static void read(Reader& r, T& out) {
    int c = r.peek();
    if (c == '{') return read_object(r, out);
    if constexpr (array_form) {
      if (c == '[') return read_array(r, out);
    }
    r.invalid_type(expected());
  }

  static std::string expected() { return "struct " + std::string(desc.name); }

  static void read_object(Reader& r, T& out) {
    r.enter();
    std::uint64_t seen = 0;
    std::vector<HeldMember> rest;
    bool first = true;
    std::size_t hint = 0;
    while (r.next_member(first)) {
      std::string_view k = r.read_key();
      std::size_t i = lookup(k, hint);
      if (i != npos) {
        if (seen >> i & 1) {
          r.peek();
          r.fail(duplicate_field(names[i]));
        }
        seen |= std::uint64_t{1} << i;
        r.read_colon();
        text_fns[i](r, out);
        hint = i + 1;
      } else if constexpr (has_flatten) {
        std::string held_key(k);
        r.read_colon();
        rest.push_back({std::move(held_key), r.read_held()});
      } else if constexpr (refuses) {
        r.peek();
        r.fail(unknown_field(k, key_names.data(), key_count));
      } else {
        r.read_colon();
        r.skip_value();
      }
    }
    r.close_object();
    if (std::size_t m = first_missing(seen); m != npos) r.fail(missing_field(names[m]));
    if constexpr (has_flatten) read_part(rest, out, HeldContext(r));
  }

  static void read_array(Reader& r, T& out) {
    r.enter();
    bool first = true;
    bool ended = false;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!ended && r.next_element(first)) {
        text_fns[i](r, out);
        ++taken;
        continue;
      }
      ended = true;
      if (!may_end_early[i]) {
        r.close_array();
        r.fail(invalid_length(i, expected() + " with " + std::to_string(key_count) + " elements"));
      }
    }
    if (ended) {
      r.close_array();
    } else {
      r.end_fixed_array();
    }
  }

  static void read(const Held& h, T& out, const HeldContext& c) {
    if (h.kind == Held::Kind::object) return read_members(h.members, out, c, false);
    if constexpr (array_form) {
      if (h.kind == Held::Kind::array) return read_items(h.items, out, c);
    }
    c.invalid_type(h, expected());
  }

  // Reads from held members. As a flattened part, keys the record does not
  // declare belong to the record around it and are passed over.
  static void read_members(const std::vector<HeldMember>& members, T& out, const HeldContext& c,
                           bool as_part) {
    std::uint64_t seen = 0;
    std::vector<HeldMember> rest;
    std::size_t hint = 0;
    for (const HeldMember& m : members) {
      std::size_t i = lookup(m.key, hint);
      if (i != npos) {
        if (seen >> i & 1) c.fail(duplicate_field(names[i]));
        seen |= std::uint64_t{1} << i;
        held_fns[i](m.value, out, c);
        hint = i + 1;
      } else if constexpr (has_flatten) {
        rest.push_back(m);
      } else if constexpr (refuses) {
        if (!as_part) c.fail(unknown_field(m.key, key_names.data(), key_count));
      }
    }
    if (std::size_t m = first_missing(seen); m != npos) c.fail(missing_field(names[m]));
    if constexpr (has_flatten) read_part(rest, out, c);
  }

  static void read_items(const std::vector<Held>& items, T& out, const HeldContext& c) {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (taken < items.size()) {
        held_fns[i](items[taken++], out, c);
      } else if (!may_end_early[i]) {
        c.fail(invalid_length(i, expected() + " with " + std::to_string(key_count) + " elements"));
      }
    }
    if (taken < items.size()) fail_leftover(c, items.size(), taken);
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  static void write_members(Writer& w, const T& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write_at<I>(w, v), ...);
    }(std::make_index_sequence<n>{});
  }

  template <std::size_t I>
  static void write_at(Writer& w, const T& v) {
    const auto& entry = std::get<I>(desc.entries);
    const auto& member = v.*(entry.member);
    if constexpr (IsKey<Entry<I>>::value) {
      using P = Presence<Member<I>>;
      if constexpr (P::patch) {
        if (member.is_unchanged()) return;
      } else if constexpr (P::optional) {
        if ((entry.options.bits & omit_none.bits) && P::none(member)) return;
      }
      w.key(entry.name);
      Codec<Member<I>>::write(w, member);
    } else {
      Codec<Member<I>>::write_members(w, member);
    }
  }
};

template <class E, std::size_t N>
struct RecordCodec<E, EnumDesc<E, N>> {
  static constexpr EnumDesc<E, N> desc = describe(of<E>{});

  static std::size_t find(std::string_view text) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      if (desc.names[i] == text) return i;
    }
    return npos;
  }
  static std::string unknown(std::string_view text) {
    return unknown_variant(text, desc.names.data(), N);
  }

  static void read(Reader& r, E& out) {
    int c = r.peek();
    if (c == '"') {
      std::string_view text = r.read_string();
      std::size_t i = find(text);
      if (i == npos) r.fail(unknown(text));
      out = static_cast<E>(i);
      return;
    }
    if (c != '{') {
      if (c == Reader::end) r.fail_peek("EOF while parsing a value");
      r.fail_peek("expected value");
    }
    r.enter();
    c = r.peek();
    if (c != '"') {
      if (c == '}') r.fail_peek("expected value");
      if (c == Reader::end) r.fail_peek("EOF while parsing an object");
      r.fail_peek("key must be a string");
    }
    std::string_view text = r.read_key();
    std::size_t i = find(text);
    if (i == npos) r.fail(unknown(text));
    r.read_colon();
    c = r.peek();
    if (c == 'n') {
      r.read_literal("null");
    } else {
      r.invalid_type("unit");
    }
    c = r.peek();
    if (c != '}') r.fail(c == Reader::end ? "EOF while parsing an object" : "expected value");
    r.close_object();
    out = static_cast<E>(i);
  }

  static void read(const Held& h, E& out, const HeldContext& c) {
    std::size_t i = npos;
    if (h.kind == Held::Kind::string) {
      i = find(h.text);
      if (i == npos) c.fail(unknown(h.text));
    } else if (h.kind == Held::Kind::object) {
      if (h.members.size() != 1) c.fail("invalid value: map, expected map with a single key");
      const HeldMember& m = h.members.front();
      i = find(m.key);
      if (i == npos) c.fail(unknown(m.key));
      bool unit = m.value.kind == Held::Kind::null ||
                  (!c.from_value() && m.value.kind == Held::Kind::object && m.value.members.empty());
      if (!unit) c.invalid_type(m.value, "unit");
    } else {
      c.invalid_type(h, "string or map");
    }
    out = static_cast<E>(i);
  }

  static void write(Writer& w, E v) { w.string(desc.names[static_cast<std::size_t>(v)]); }
};

template <class V, std::size_t N>
struct RecordCodec<V, TaggedDesc<V, N>> {
  static constexpr TaggedDesc<V, N> desc = describe(of<V>{});

  static std::string expected() { return "internally tagged enum " + std::string(desc.name); }

  static std::size_t find(std::string_view text) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      if (desc.variants[i] == text) return i;
    }
    return npos;
  }

  static std::size_t read_tag(Reader& r) {
    if (r.peek() != '"') r.invalid_type("variant identifier");
    std::string_view text = r.read_string();
    std::size_t i = find(text);
    if (i == npos) r.fail(unknown_variant(text, desc.variants.data(), N));
    return i;
  }
  static std::size_t read_tag(const Held& h, const HeldContext& c) {
    if (h.kind != Held::Kind::string) c.invalid_type(h, "variant identifier");
    std::size_t i = find(h.text);
    if (i == npos) c.fail(unknown_variant(h.text, desc.variants.data(), N));
    return i;
  }

  static void read(Reader& r, V& out) {
    int c = r.peek();
    if (c == '{') {
      r.enter();
      std::size_t tag = npos;
      std::vector<HeldMember> rest;
      bool first = true;
      while (r.next_member(first)) {
        std::string_view k = r.read_key();
        if (k == desc.tag) {
          if (tag != npos) {
            r.peek();
            r.fail(duplicate_field(desc.tag));
          }
          r.read_colon();
          tag = read_tag(r);
        } else {
          std::string held_key(k);
          r.read_colon();
          rest.push_back({std::move(held_key), r.read_held()});
        }
      }
      r.close_object();
      if (tag == npos) r.fail(missing_field(desc.tag));
      emplace(tag, out, [&](auto& alt) {
        Codec<std::decay_t<decltype(alt)>>::read_members(rest, alt, HeldContext(r), false);
      });
      return;
    }
    if (c == '[') {
      r.enter();
      bool first = true;
      if (!r.next_element(first)) {
        r.close_array();
        r.fail(missing_field(desc.tag));
      }
      std::size_t tag = read_tag(r);
      std::vector<Held> items;
      while (r.next_element(first)) items.push_back(r.read_held());
      r.close_array();
      emplace(tag, out, [&](auto& alt) {
        Codec<std::decay_t<decltype(alt)>>::read_items(items, alt, HeldContext(r));
      });
      return;
    }
    r.invalid_type(expected());
  }

  static void read(const Held& h, V& out, const HeldContext& c) {
    if (h.kind == Held::Kind::object) {
      std::size_t tag = npos;
      std::vector<HeldMember> rest;
      for (const HeldMember& m : h.members) {
        if (m.key == desc.tag) {
          if (tag != npos) c.fail(duplicate_field(desc.tag));
          tag = read_tag(m.value, c);
        } else {
          rest.push_back(m);
        }
      }
      if (tag == npos) c.fail(missing_field(desc.tag));
      emplace(tag, out, [&](auto& alt) {
        Codec<std::decay_t<decltype(alt)>>::read_members(rest, alt, c, false);
      });
    } else if (h.kind == Held::Kind::array) {
      if (h.items.empty()) c.fail(missing_field(desc.tag));
      std::size_t tag = read_tag(h.items.front(), c);
      std::vector<Held> items(h.items.begin() + 1, h.items.end());
      emplace(tag, out, [&](auto& alt) {
        Codec<std::decay_t<decltype(alt)>>::read_items(items, alt, c);
      });
    } else {
      c.invalid_type(h, expected());
    }
  }

  template <class F>
  static void emplace(std::size_t tag, V& out, F&& read_alternative) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((tag == I ? (read_alternative(out.template emplace<I>()), 0) : 0), ...);
    }(std::make_index_sequence<N>{});
  }

  static void write(Writer& w, const V& v) {
    w.begin_object();
    w.key(desc.tag);
    w.string(desc.variants[v.index()]);
    std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write_members(w, alt); },
               v);
    w.end_object();
  }
};

}  // namespace detail

template <Described T>
struct Codec<T> : detail::RecordCodec<T, std::decay_t<decltype(describe(of<T>{}))>> {};

}  // namespace morvanta::json
