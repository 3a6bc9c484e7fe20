// How an HTTP/1 answer says where its body ends, checked the same
// whichever client read its head.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta {

// What is wrong with how an answer with the header fields `headers` (names
// in any case, in the order they came) says where its body ends, if
// anything, in the words of Boost.Beast's parser, which reads by RFC 9112
// (section 6.3): a length that is not digits ("bad Content-Length");
// Content-Length fields, each a list of lengths, that give two lengths
// ("multiple Content-Length"); or a Content-Length beside a
// Transfer-Encoding, which the RFC says ought to be handled as an error,
// the later of the two at fault ("bad Content-Length", "bad
// Transfer-Encoding"); or a Transfer-Encoding whose codings are not HTTP
// tokens ("bad Transfer-Encoding"). Repeats of one length are that length.
std::optional<std::string> framing_fault(const std::vector<std::pair<std::string, std::string>>& headers);

// The length the Content-Length fields of `headers` give, when there is
// one; for fields that framing_fault finds nothing wrong with (one length,
// however often it is repeated).
std::optional<std::uint64_t> content_length(const std::vector<std::pair<std::string, std::string>>& headers);

// Whether libcurl reads the body of an answer with the header fields
// `headers` as chunked: one of its Transfer-Encoding fields lists
// `chunked`, in any case and in any place (libcurl 7.88 reads it so).
bool is_chunked(const std::vector<std::pair<std::string, std::string>>& headers);

// A chunked body read from its bytes as they come, as libcurl 7.88 reads
// one, so that its content, its trailer fields and whether its end has come
// can be known from the bytes libcurl hands on undecoded: a chunk size is
// one to sixteen hexadecimal digits, and what follows them up to the line's
// LF (an extension, a CR) is passed over; a chunk's data is followed by
// its LF, a CR before it passed over; each trailer line ends in an LF or a
// CRLF, and an empty one ends the body. Anything else breaks the body
// (libcurl fails the transfer there).
class ChunkedBody {
 public:
  struct Piece {
    enum class Kind : std::uint8_t { none, content, trailer };
    Kind kind = Kind::none;
    // Content of the body, or a trailer field's line without its line end.
    // Good until the next call of `next`.
    std::string_view text;
  };

  // Reads from the front of `bytes` up to the next piece it yields, and
  // takes what it read off `bytes`. Yields no piece once `bytes` is spent,
  // or the body has ended or broken (taking nothing more then: what comes
  // after a body's end is none of it).
  Piece next(std::string_view& bytes);

  // The last chunk and the empty line after the trailer have come.
  bool ended() const noexcept { return state_ == State::ended; }
  bool broken() const noexcept { return state_ == State::broken; }

 private:
  enum class State : std::uint8_t {
    size,          // a chunk size's digits
    size_line,     // the rest of its line, to its LF
    data,          // `left_` bytes of the chunk's data
    data_end,      // the LF after them
    trailer,       // a trailer line, or the empty line that ends the body
    trailer_lf,    // the LF after a trailer line's CR
    after_trailer, // the next trailer line, or the body's last CRLF
    last_lf,       // the body's last LF
    ended,
    broken,
  };

  State state_ = State::size;
  int digits_ = 0;
  std::uint64_t left_ = 0;
  std::string line_;          // the trailer line read so far
  bool line_yielded_ = false; // `line_` was yielded, and is to be cleared
};

}  // namespace morvanta
