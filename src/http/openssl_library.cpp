/*
 * A function-local static builds the table once, even under concurrent calls.
 */
#include "http/openssl_library.hpp"

namespace morvanta {

const OpenSslLibrary& openssl_library() {
  static const OpenSslLibrary library;
  return library;
}

}  // namespace morvanta
