// Feeds arbitrary bytes, as a chunked answer body handed on by libcurl, to
// its reading: once whole, once cut in pieces at places the input's first
// byte chooses. Nothing may crash; both readings must agree on the content,
// the trailer fields and how the body ended; and nothing is read after the
// body has ended or broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/answer_framing.hpp"

namespace {

using morvanta::ChunkedBody;

struct Reading {
  std::string content;
  std::string trailer;  // each field's line, then a NUL
  bool ended = false;
  bool broken = false;
};

// Reads `bytes` in pieces of `step` bytes (all at once for 0).
Reading read(std::string_view bytes, std::size_t step) {
  Reading reading;
  ChunkedBody body;
  while (!bytes.empty()) {
    std::string_view piece = step == 0 ? bytes : bytes.substr(0, step);
    bytes.remove_prefix(piece.size());
    for (;;) {
      const std::size_t before = piece.size();
      const ChunkedBody::Piece got = body.next(piece);
      if (piece.size() > before) std::abort();
      if (got.kind == ChunkedBody::Piece::Kind::content) {
        reading.content.append(got.text);
      } else if (got.kind == ChunkedBody::Piece::Kind::trailer) {
        reading.trailer.append(got.text).push_back('\0');
      } else {
        break;
      }
    }
    if (body.ended() || body.broken()) {
      // What comes after the end is none of the body's.
      std::string_view after = bytes;
      if (body.next(after).kind != ChunkedBody::Piece::Kind::none) std::abort();
      break;
    }
    if (!piece.empty()) std::abort();  // a body still going takes every byte
  }
  reading.ended = body.ended();
  reading.broken = body.broken();
  if (reading.ended && reading.broken) std::abort();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 17 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Reading whole = read(bytes, 0);
  const Reading pieces = read(bytes, step);
  if (whole.ended != pieces.ended || whole.broken != pieces.broken) std::abort();
  if (whole.content != pieces.content || whole.trailer != pieces.trailer) std::abort();
  return 0;
}
