#include "http/answer_framing.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "platform/ascii.hpp"

namespace morvanta {
namespace {

// Calls `each` with the items of a comma-separated list, trimmed.
template <class F>
void for_each_item(std::string_view list, F each) {
  for (;;) {
    const auto comma = list.find(',');
    each(trim_ows(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string> framing_fault(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::optional<std::uint64_t> length;
  bool transfer_encoding = false;
  for (const auto& [name, value] : headers) {
    if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
      if (length) return "bad Transfer-Encoding";
      transfer_encoding = true;
    } else if (equals_ignoring_ascii_case(name, "content-length")) {
      if (transfer_encoding) return "bad Content-Length";
      std::optional<std::string> fault;
      for_each_item(value, [&](std::string_view item) {
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (ec != std::errc() || end != item.data() + item.size()) {
          fault = fault.value_or("bad Content-Length");
        } else if (length && *length != n) {
          fault = fault.value_or("multiple Content-Length");
        }
        length = n;
      });
      if (fault) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace morvanta
