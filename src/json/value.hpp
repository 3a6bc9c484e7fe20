// The generic JSON value: any JSON value, read or built by the program.
//
// Objects keep their members sorted by key in byte order (std::string
// comparison), so a value written back lists its members in that order and two
// objects compare equal whatever order their members were given in. Reading a
// text keeps the last value of a key given twice.
//
// Numbers are held as they were read: an integer without a minus sign as u64,
// a negative integer as i64, anything with a fraction or an exponent, an
// integer beyond 64 bits and the text -0 as f64. Built from a C++ integer, a
// value is u64 when not negative and i64 otherwise, so that a built value
// equals the same number read from text.
//
//   json::Value payload = json::Object{{"token", token}, {"cli", true}};
//   if (const json::Value* status = reply.find("status")) ...
//   payload["attempt"] = 2;
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvanta::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I n) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept : data_(d) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }
  static Value from_u64(std::uint64_t n) noexcept;
  static Value from_i64(std::int64_t n) noexcept;  // held as i64 only when negative

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept {
    return kind() == Kind::u64 || kind() == Kind::i64 || kind() == Kind::f64;
  }
  bool is_u64() const noexcept { return kind() == Kind::u64; }
  bool is_i64() const noexcept { return kind() == Kind::i64; }
  bool is_f64() const noexcept { return kind() == Kind::f64; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Pointers to the held value, or null when the value is of another kind.
  const bool* if_bool() const noexcept { return std::get_if<bool>(&data_); }
  const std::uint64_t* if_u64() const noexcept { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* if_i64() const noexcept { return std::get_if<std::int64_t>(&data_); }
  const double* if_f64() const noexcept { return std::get_if<double>(&data_); }
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&data_); }
  std::string* if_string() noexcept { return std::get_if<std::string>(&data_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&data_); }
  Array* if_array() noexcept { return std::get_if<Array>(&data_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&data_); }
  Object* if_object() noexcept { return std::get_if<Object>(&data_); }

  // The held value; the value must be of that kind (checked by std::get).
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The text of a string value, or an empty view for any other kind.
  std::string_view string_or_empty() const noexcept;

  // The member `key` of an object, or null when this is no object or lacks it.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  // The member `key`, inserted as null when missing; a null value first
  // becomes an empty object. Any other kind than object or null is a bug.
  Value& operator[](std::string_view key);

  // Appends to an array; a null value first becomes an empty array.
  Value& push_back(Value element);

  // Number of members or elements; 0 for scalars.
  std::size_t size() const noexcept;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

}  // namespace morvanta::json
