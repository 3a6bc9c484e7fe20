// The codecs of described types: records (object and array forms, flattened
// parts), enumerations and tagged variants, as record.hpp describes them.
// Included by record.hpp; not meant to be included alone.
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

#include "json/codec.hpp"
#include "json/patch.hpp"
#include "json/record.hpp"

namespace morvanta::json {

// ---------------------------------------------------------------------------
// The codecs of described types.

namespace detail {

// Tells the record codec how a member type treats absence. The general case has no empty state, so
// its key is required unless marked json::defaulted.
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
// A Patch may be absent like an optional, but the patch flag sends writing down its own path,
// where only an unchanged member is left out.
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

// Stands for "no such entry" in the lookups below; real indexes stay under the entry count, so
// they cannot collide with it.
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, const std::string_view* keys, std::size_t count);
std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count);
std::string invalid_length(std::size_t n, std::string_view expected);

// Declared without a body, so a describe() that returns some other type fails to compile.
template <class T, class Desc>
struct RecordCodec;

// A flattened part has no key of its own and gets an empty name. That keeps the name table aligned
// with the entries, but lookup() must then check is_key as well.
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
    // json::defaulted excuses a key in both forms. An optional member is excused in objects only,
    // because an array gives a value its meaning by position.
    if (d.options.bits & defaulted.bits) return true;
    return !in_array && Presence<typename MemberOf<D>::type>::optional;
  } else {
    // A flattened part is not counted as missing here; its own codec checks its keys.
    return true;
  }
}

template <class T, class... E>
struct RecordCodec<T, RecordDesc<T, E...>> {
  static constexpr RecordDesc<T, E...> desc = describe(of<T>{});
  static constexpr std::size_t n = sizeof...(E);
  // Each entry owns one bit of the 64-bit "seen" mask.
  static_assert(n <= 64, "a record has at most 64 keys");
  // The tables get at least one slot, since a built-in array of length zero is not allowed. With n
  // = 0 the loops do not run and the spare slot goes unused.
  static constexpr bool is_key[n == 0 ? 1 : n] = {IsKey<E>::value...};
  static constexpr std::size_t key_count = (std::size_t{0} + ... + IsKey<E>::value);
  static constexpr std::size_t flatten_count = (std::size_t{0} + ... + IsFlatten<E>::value);
  // Members that match no own key are all handed to the flattened part, so a second part would
  // leave their owner unclear.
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
  // For the same Environment this is false, false, false, true: retention_days is optional but not
  // defaulted, so the array form must still give it, if only as null.
  static constexpr auto may_end_early = [] {
    std::array<bool, n == 0 ? 1 : n> a{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((a[I] = absent_ok(std::get<I>(desc.entries), true)), ...);
    }(std::make_index_sequence<n>{});
    return a;
  }();

  // Starts at the entry after the last match and wraps round, so keys that come in declaration
  // order match at the first try. With n = 4 and hint = 3, a key at index 1 is tried as 3, 0, 1. A
  // hint equal to n is fine: it wraps to 0.
  static std::size_t lookup(std::string_view k, std::size_t hint) noexcept {
    for (std::size_t step = 0; step < n; ++step) {
      std::size_t i = hint + step;
      if (i >= n) i -= n;
      // The is_key test stops an empty key in the text from matching the empty name of a flattened
      // part.
      if (names[i].size() == k.size() && is_key[i] && names[i] == k) return i;
    }
    return npos;
  }

  using TextFn = void (*)(Reader&, T&);
  using HeldFn = void (*)(const Held&, T&, const HeldContext&);

  // For a flattened entry the body is empty, but the function still exists, so an index into the
  // table means the same as an index into the entries.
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
  // One reader per entry lets a key found at run time reach the member's typed codec through its
  // index.
  static constexpr auto text_fns = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<TextFn, n == 0 ? 1 : n>{&read_text_at<I>...};
  }(std::make_index_sequence<n>{});
  static constexpr auto held_fns = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<HeldFn, n == 0 ? 1 : n>{&read_held_at<I>...};
  }(std::make_index_sequence<n>{});

  // The failure of a missing key after the object closed, if any.
  static std::size_t first_missing(std::uint64_t seen) noexcept {
    // Walks in declaration order, so when several keys are missing the first declared one is
    // reported, wherever the text broke off.
    for (std::size_t i = 0; i < n; ++i) {
      if (!(seen >> i & 1) && !may_be_absent[i]) return i;
    }
    return npos;
  }

  // The flattened part, read from the members held for it.
  static void read_part(std::vector<HeldMember>& rest, T& out, const HeldContext& c) {
    // Tries each entry in turn; only the flattened one does anything.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (read_part_at<I>(rest, out, c), ...);
    }(std::make_index_sequence<n>{});
  }
  template <std::size_t I>
  static void read_part_at(std::vector<HeldMember>& rest, T& out, const HeldContext& c) {
    if constexpr (IsFlatten<Entry<I>>::value) {
      using Part = Member<I>;
      // The final true marks the read as a part, so keys unknown to the part do not fail even if
      // it refuses unknown keys by itself.
      Codec<Part>::read_members(rest, out.*(std::get<I>(desc.entries).member), c, true);
    }
  }

  static void read(Reader& r, T& out) {
    int c = r.peek();
    if (c == '{') return read_object(r, out);
    if constexpr (array_form) {
      if (c == '[') return read_array(r, out);
    }
    // Reached by scalars and by the end of the text, and by "[" when the record has no array form.
    r.invalid_type(expected());
  }

  static std::string expected() { return "struct " + std::string(desc.name); }

  // Reads own keys straight into out as they come. Members whose keys are absent are not touched,
  // so out should arrive default-built for its defaults to hold; after a failure it may be partly
  // filled.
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
          // Skips white space after the key without taking the next byte, so fail() counts those
          // blanks in the position but not the colon.
          r.peek();
          r.fail(duplicate_field(names[i]));
        }
        seen |= std::uint64_t{1} << i;
        r.read_colon();
        text_fns[i](r, out);
        hint = i + 1;
      } else if constexpr (has_flatten) {
        // The key is copied first because its view ends with the next read, and read_held() comes
        // before the push.
        std::string held_key(k);
        r.read_colon();
        rest.push_back({std::move(held_key), r.read_held()});
      } else if constexpr (refuses) {
        // The view in k is still usable here, since peek() only moves the cursor.
        r.peek();
        r.fail(unknown_field(k, key_names.data(), key_count));
      } else {
        r.read_colon();
        r.skip_value();
      }
    }
    r.close_object();
    // Checked after the brace is taken, so the position includes it. Own missing keys are reported
    // before the part gets a chance to fail.
    if (std::size_t m = first_missing(seen); m != npos) r.fail(missing_field(names[m]));
    if constexpr (has_flatten) read_part(rest, out, HeldContext(r));
  }

  static void read_array(Reader& r, T& out) {
    r.enter();
    bool first = true;
    bool ended = false;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Once the list has ended, the loop goes on without touching the reader, only to check that
      // the remaining entries may be left out.
      if (!ended && r.next_element(first)) {
        text_fns[i](r, out);
        ++taken;
        continue;
      }
      ended = true;
      if (!may_end_early[i]) {
        r.close_array();
        // With Environment, ["a","b"] stops at i = 2: "invalid length 2, expected struct
        // Environment with 4 elements". The bracket is taken first, so the position covers it.
        r.fail(invalid_length(i, expected() + " with " + std::to_string(key_count) + " elements"));
      }
    }
    if (ended) {
      r.close_array();
    } else {
      // All entries were filled without meeting the "]", so it has yet to be taken and anything
      // further refused.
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
    // Follows the same steps as read_object(), but over members already parsed, so no colons,
    // skipping or cursor are involved.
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
        // A copy, because the members belong to the caller and are read-only here.
        rest.push_back(m);
      } else if constexpr (refuses) {
        // In a plain read the unknown key fails; in a part it is dropped.
        if (!as_part) c.fail(unknown_field(m.key, key_names.data(), key_count));
      }
    }
    if (std::size_t m = first_missing(seen); m != npos) c.fail(missing_field(names[m]));
    if constexpr (has_flatten) read_part(rest, out, c);
  }

  // Elements are matched to entries by position. When they run out, each entry left must be
  // allowed to end early; when too many are given, the surplus fails at the end.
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

  // Writes no braces, so a record around this one, or a tagged variant after its tag, can put
  // these keys into its own object.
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
        // An unchanged patch writes no key whatever its options say; a cleared one passes on to
        // its codec.
        if (member.is_unchanged()) return;
      } else if constexpr (P::optional) {
        // Without json::omit_none an empty optional still gets its key, and its codec writes the
        // value.
        if ((entry.options.bits & omit_none.bits) && P::none(member)) return;
      }
      w.key(entry.name);
      Codec<Member<I>>::write(w, member);
    } else {
      // The part's keys land at this level, in the place where the part was declared.
      Codec<Member<I>>::write_members(w, member);
    }
  }
};

template <class E, std::size_t N>
struct RecordCodec<E, EnumDesc<E, N>> {
  static constexpr EnumDesc<E, N> desc = describe(of<E>{});

  // The index of the text is also the numeric value of the enumerator, so the names must be listed
  // in value order from 0.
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
    // The second accepted form is an object with the name as its only key and null as the value,
    // such as {"http": null}.
    r.enter();
    c = r.peek();
    if (c != '"') {
      if (c == '}') r.fail_peek("expected value");
      if (c == Reader::end) r.fail_peek("EOF while parsing an object");
      r.fail_peek("key must be a string");
    }
    std::string_view text = r.read_key();
    // Resolved before read_colon(), because the key's view ends with the next read; only the index
    // is needed later.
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
    // Uses fail() and not fail_peek(), so a byte such as a comma found in place of the brace is
    // not counted in the position.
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
      // Null counts as the unit value in either case; an empty map does so only when from_value()
      // is false.
      bool unit = m.value.kind == Held::Kind::null ||
                  (!c.from_value() && m.value.kind == Held::Kind::object && m.value.members.empty());
      if (!unit) c.invalid_type(m.value, "unit");
    } else {
      c.invalid_type(h, "string or map");
    }
    out = static_cast<E>(i);
  }

  // The value indexes the name table directly, so it must be one of 0 to N - 1.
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

  // Returns an index below N or throws, which the unchecked dispatch in emplace() relies on.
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
      // The tag may stand anywhere in the object, and until it is known no alternative can be
      // chosen, so the other members wait here in order.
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
        // The tag is not among the held members, so an alternative that refuses unknown keys does
        // not trip over it. The false keeps that refusal in force.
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
      // The array form needs its tag first; the remaining elements are numbered without it. An
      // alternative with two required keys given only the tag fails with "invalid length 0".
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
      // Copies everything after the tag; with the tag alone this is an empty list.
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
    // Turns the run-time tag into a compile-time index: of the N tests exactly one holds. The
    // chosen alternative is default-built inside out before it is read, which gives it its
    // defaults but also discards the old value even if the read then fails.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((tag == I ? (read_alternative(out.template emplace<I>()), 0) : 0), ...);
    }(std::make_index_sequence<N>{});
  }

  static void write(Writer& w, const V& v) {
    w.begin_object();
    w.key(desc.tag);
    // The tag is written before the fields, with the text at the index of the alternative held.
    w.string(desc.variants[v.index()]);
    std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write_members(w, alt); },
               v);
    w.end_object();
  }
};

}  // namespace detail

// The type that describe() returns selects the record, enumeration or tagged specialisation, so a
// describe() beside the type is enough to give it a codec.
template <Described T>
struct Codec<T> : detail::RecordCodec<T, std::decay_t<decltype(describe(of<T>{}))>> {};

}  // namespace morvanta::json
