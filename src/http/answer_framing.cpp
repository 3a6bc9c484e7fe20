/*
 * Works out from an HTTP answer's headers how its body is framed, and takes chunked bodies apart.
 * `framing_fault` judges the headers and returns a message or nothing; `content_length` and
 * `is_chunked` then read them without repeating those checks. `ChunkedBody::next` is a state
 * machine that consumes bytes from the front of the caller's view and returns one piece at a time.
 * Its state lasts between calls, so input may be split at any byte.
 */
#include "http/answer_framing.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/ascii.hpp"

namespace morvanta {

namespace {

// A Content-Length list item as a length: digits alone.
std::optional<std::uint64_t> length_of(std::string_view item) {
  std::uint64_t n = 0;
  // `from_chars` takes no sign or leading space for an unsigned number and reports overflow
  // through `ec`. The end check refuses a partial read: "12a" stops at the `a`. An empty item
  // fails too.
  const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
  if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> framing_fault(const std::vector<std::pair<std::string, std::string>>& headers) {
  // Kept across headers, so a second Content-Length is compared with the first, and a
  // Transfer-Encoding can tell that a length came before it. Whichever of the two kinds comes
  // second is the one blamed.
  std::optional<std::uint64_t> length;
  bool transfer_encoding = false;
  for (const auto& [name, value] : headers) {
    if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
      if (length) return "bad Transfer-Encoding";
      bool tokens = true;
      for_each_list_item(value, [&](std::string_view coding) {
        // Empty list items are let through here, whereas an empty Content-Length item is a fault.
        // Returning false ends the walk.
        tokens = coding.empty() || is_http_token(coding);
        return tokens;
      });
      if (!tokens) return "bad Transfer-Encoding";
      transfer_encoding = true;
    } else if (equals_ignoring_ascii_case(name, "content-length")) {
      if (transfer_encoding) return "bad Content-Length";
      const char* fault = nullptr;
      for_each_list_item(value, [&](std::string_view item) {
        const std::optional<std::uint64_t> n = length_of(item);
        if (!n) {
          fault = "bad Content-Length";
        } else if (length && *length != *n) {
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

std::optional<std::uint64_t> content_length(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!equals_ignoring_ascii_case(name, "content-length")) continue;
    std::optional<std::uint64_t> length;
    for_each_list_item(value, [&](std::string_view item) {
      length = length_of(item);
      // Stops after the first item; once `framing_fault` has found nothing, the others are equal
      // to it.
      return false;
    });
    return length;
  }
  return std::nullopt;
}

bool is_chunked(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!equals_ignoring_ascii_case(name, "transfer-encoding")) continue;
    // The callback returns false on `chunked`, so a walk that was cut short means it was found.
    const bool chunked = !for_each_list_item(
        value, [](std::string_view coding) { return !equals_ignoring_ascii_case(coding, "chunked"); });
    if (chunked) return true;
  }
  return false;
}

namespace {

// libcurl's longest chunk size: a curl_off_t's worth of digits.
constexpr int kMaxSizeDigits = 16;
// Past this, libcurl has refused a trailer line already.
constexpr std::size_t kMaxTrailerLine = 100 * 1024;

}  // namespace

ChunkedBody::Piece ChunkedBody::next(std::string_view& bytes) {
  // A trailer piece views `line_`, so the line is cleared at the next call and not when it is
  // returned. The caller must use or copy the piece before calling again.
  if (line_yielded_) {
    line_.clear();
    line_yielded_ = false;
  }
  const auto broke = [this] {
    state_ = State::broken;
    return Piece{};
  };
  while (!bytes.empty()) {
    const char c = bytes.front();
    switch (state_) {
      case State::size:
        if (is_ascii_hex_digit(c)) {
          // Sixteen hex digits fill 64 bits, so `left_` cannot overflow. Leading zeros count
          // towards the limit.
          if (digits_ == kMaxSizeDigits) return broke();
          left_ = left_ * 16 + static_cast<std::uint64_t>(hex_digit_value(c));
          ++digits_;
          bytes.remove_prefix(1);
          break;
        }
        // A size needs at least one digit and must fit a signed 64-bit number: 7fffffffffffffff
        // passes, 8000000000000000 does not.
        if (digits_ == 0 || left_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return broke();
        }
        state_ = State::size_line;  // this byte is the line's to pass over
        break;
      // Skips whatever follows the size, up to and including the line feed. A size of zero leads
      // to the trailer.
      case State::size_line:
        bytes.remove_prefix(1);
        if (c == '\n') state_ = left_ == 0 ? State::trailer : State::data;
        break;
      case State::data: {
        // The minimum is taken in 64 bits before narrowing. For size "1a", 1 * 16 + 10 = 26, with
        // 10 bytes at hand, the piece has 10 and 16 remain for later calls. The piece views the
        // caller's buffer.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        const Piece piece{Piece::Kind::content, bytes.substr(0, n)};
        bytes.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) state_ = State::data_end;
        return piece;
      }
      case State::data_end:
        if (c == '\n') {
          // `left_` is already zero after the data, so the digit count is all that needs
          // resetting.
          state_ = State::size;
          digits_ = 0;
        } else if (c != '\r') {
          return broke();
        }
        bytes.remove_prefix(1);
        break;
      case State::trailer:
        if (c == '\r' || c == '\n') {
          if (line_.empty()) {
            // The byte stays unread. For "0\r\n\r\n" the second `\r` is seen here, consumed in
            // `after_trailer`, and the final `\n` is taken in `last_lf`.
            state_ = State::after_trailer;  // the body's last line end, read there
            break;
          }
          // A bare `\n` is left in place, so `trailer_lf` handles both line endings alike.
          if (c == '\r') bytes.remove_prefix(1);
          state_ = State::trailer_lf;
          line_yielded_ = true;
          return Piece{Piece::Kind::trailer, line_};
        }
        // Bounds the memory of one line: 102400 bytes fit, the next one breaks the body.
        if (line_.size() == kMaxTrailerLine) return broke();
        line_.push_back(c);
        bytes.remove_prefix(1);
        break;
      case State::trailer_lf:
        if (c != '\n') return broke();
        bytes.remove_prefix(1);
        state_ = State::after_trailer;
        break;
      case State::after_trailer:
        if (c != '\r' && c != '\n') {
          state_ = State::trailer;  // another trailer line
          break;
        }
        if (c == '\r') bytes.remove_prefix(1);
        state_ = State::last_lf;
        break;
      case State::last_lf:
        if (c != '\n') return broke();
        bytes.remove_prefix(1);
        state_ = State::ended;
        // Bytes after the body stay in `bytes` for the caller.
        return Piece{};
      case State::ended:
      case State::broken:
        // Neither state consumes anything, so a caller must not loop until the input is empty. An
        // empty piece can also mean that more input is needed; `state_` tells these apart.
        return Piece{};
    }
  }
  return Piece{};
}

}  // namespace morvanta
