/*
 * Gives JSON values lookup, insertion and size, and copies a whole value tree into the separate
 * Held form. Reads of the wrong kind yield an empty result, while the two inserting methods turn a
 * null value into the container they need.
 */
#include "json/value.hpp"

#include "json/held.hpp"

namespace morvanta::json {

Value Value::from_u64(std::uint64_t n) noexcept { return Value(n); }

Value Value::from_i64(std::int64_t n) noexcept { return Value(n); }

// The view borrows the stored string, so it must not outlive it. A non-string and an empty string
// give the same result.
std::string_view Value::string_or_empty() const noexcept {
  const std::string* s = if_string();
  return s ? std::string_view(*s) : std::string_view();
}

// Null means either not an object or no such key; a key holding JSON null still gives a pointer.
const Value* Value::find(std::string_view key) const noexcept {
  const Object* o = if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) noexcept {
  Object* o = if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  Object& o = as_object();
  auto it = o.find(key);
  // The key is copied into a std::string only when it has to be inserted.
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

Value& Value::push_back(Value element) {
  if (is_null()) data_ = Array{};
  Array& a = as_array();
  a.push_back(std::move(element));
  return a.back();
}

// Strings and other scalars count as 0, like empty containers.
std::size_t Value::size() const noexcept {
  if (const Array* a = if_array()) return a->size();
  if (const Object* o = if_object()) return o->size();
  return 0;
}

Held to_held(const Value& value) {
  Held h;
  switch (value.kind()) {
    // Null keeps the Held as it was default-constructed.
    case Value::Kind::null: break;
    case Value::Kind::boolean:
      h.kind = Held::Kind::boolean;
      h.boolean = value.as_bool();
      break;
    case Value::Kind::u64:
      h.kind = Held::Kind::u64;
      h.u64 = value.as_u64();
      break;
    case Value::Kind::i64:
      h.kind = Held::Kind::i64;
      h.i64 = value.as_i64();
      break;
    case Value::Kind::f64:
      h.kind = Held::Kind::f64;
      h.f64 = value.as_f64();
      break;
    case Value::Kind::string:
      h.kind = Held::Kind::string;
      h.text = value.as_string();
      break;
    case Value::Kind::array:
      h.kind = Held::Kind::array;
      h.items.reserve(value.size());
      // Each nesting level adds a recursive call, so [1,[2]] goes three deep.
      for (const Value& item : value.as_array()) h.items.push_back(to_held(item));
      break;
    case Value::Kind::object:
      h.kind = Held::Kind::object;
      h.members.reserve(value.size());
      for (const auto& [key, member] : value.as_object()) h.members.push_back({key, to_held(member)});
      break;
  }
  return h;
}

}  // namespace morvanta::json
