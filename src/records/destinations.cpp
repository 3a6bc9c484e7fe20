#include "records/destinations.hpp"

namespace morvanta::json {

void Codec<records::DroppedSecret>::read(Reader& r, records::DroppedSecret&) {
  int c = r.peek();
  if (c == 'n') {
    r.read_literal("null");
  } else if (c == '"') {
    r.skip_value();  // checked as JSON text, never decoded into memory of ours
  } else {
    r.invalid_type("a string");
  }
}

void Codec<records::DroppedSecret>::read(const Held& h, records::DroppedSecret&,
                                         const HeldContext& c) {
  if (h.kind != Held::Kind::null && h.kind != Held::Kind::string) c.invalid_type(h, "a string");
}

}  // namespace morvanta::json
