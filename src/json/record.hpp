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
// with the three functions of json/codec.hpp (see the ones there).
//
// Here: the description syntax. The value codecs are in codec.hpp, Patch in
// patch.hpp, and the codecs that follow from a description in
// record_codec.hpp (included at the end).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "json/codec.hpp"
#include "json/patch.hpp"

namespace morvanta::json {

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

}  // namespace morvanta::json

// The codecs that follow from the descriptions.
#include "json/record_codec.hpp"  // IWYU pragma: export
