#include "http/answer_framing.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "platform/ascii.hpp"

namespace morvanta {

std::optional<std::string> framing_fault(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::optional<std::uint64_t> length;
  bool transfer_encoding = false;
  for (const auto& [name, value] : headers) {
    if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
      if (length) return "bad Transfer-Encoding";
      bool tokens = true;
      for_each_list_item(value, [&](std::string_view coding) {
        tokens = coding.empty() || is_http_token(coding);
        return tokens;
      });
      if (!tokens) return "bad Transfer-Encoding";
      transfer_encoding = true;
    } else if (equals_ignoring_ascii_case(name, "content-length")) {
      if (transfer_encoding) return "bad Content-Length";
      const char* fault = nullptr;
      for_each_list_item(value, [&](std::string_view item) {
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (ec != std::errc() || end != item.data() + item.size()) {
          fault = "bad Content-Length";
        } else if (length && *length != n) {
          fault = "multiple Content-Length";
        }
        length = n;
        return fault == nullptr;
      });
      if (fault != nullptr) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace morvanta
