#include "platform/unicode_case.hpp"

#include <cstdint>

#include "platform/error.hpp"
#include "platform/icu_library.hpp"

namespace morvanta {
namespace {

// Calls `convert(buffer, capacity, status)` once, and once more with a
// buffer of the length it asked for when the first was too small; returns
// the filled part. ICU's conversions all follow this pattern.
template <class Char, class Convert>
std::basic_string<Char> convert_with_room(std::size_t guess, Convert&& convert) {
  std::basic_string<Char> out(guess, Char{});
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        convert(out.data(), static_cast<std::int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), Char{});
      continue;
    }
    if (U_FAILURE(status)) throw Error("could not change the letter case of a text");
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  throw Error("could not change the letter case of a text");
}

}  // namespace

std::string lower_case(std::string_view text) {
  const IcuLibrary& icu = icu_library();
  const auto length = static_cast<std::int32_t>(text.size());
  // UTF-16 never needs more units than UTF-8 has bytes; a malformed stretch
  // becomes U+FFFD.
  const std::u16string utf16 = convert_with_room<char16_t>(
      text.size() + 1, [&](char16_t* out, std::int32_t capacity, UErrorCode* status) {
        std::int32_t written = 0;
        icu.u_strFromUTF8WithSub(out, capacity, &written, text.data(), length, 0xFFFD, nullptr,
                                 status);
        return written;
      });
  // The root locale: no language's own rules.
  const std::u16string lower = convert_with_room<char16_t>(
      utf16.size() + 1, [&](char16_t* out, std::int32_t capacity, UErrorCode* status) {
        return icu.u_strToLower(out, capacity, utf16.data(),
                                static_cast<std::int32_t>(utf16.size()), "", status);
      });
  return convert_with_room<char>(
      lower.size() * 3 + 1, [&](char* out, std::int32_t capacity, UErrorCode* status) {
        std::int32_t written = 0;
        icu.u_strToUTF8(out, capacity, &written, lower.data(),
                        static_cast<std::int32_t>(lower.size()), status);
        return written;
      });
}

}  // namespace morvanta
