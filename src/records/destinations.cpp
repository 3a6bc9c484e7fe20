#include "records/destinations.hpp"

namespace morvanta::json {

void Codec<records::DroppedSecret>::read(Reader& r, records::DroppedSecret&) {
  int c = r.peek();
  if (c == 'n') {
    r.read_literal("null");
  } else if (c == '"') {
    // Checked as strictly as any string we keep (escapes, surrogate pairs,
    // UTF-8), so a malformed secret fails the answer; the text is dropped.
    (void)r.read_string();
  } else {
    r.invalid_type("a string");
  }
}

void Codec<records::DroppedSecret>::read(const Held& h, records::DroppedSecret&,
                                         const HeldContext& c) {
  if (h.kind != Held::Kind::null && h.kind != Held::Kind::string) c.invalid_type(h, "a string");
}

}  // namespace morvanta::json
