/*
 * Fills the table of libcurl functions by symbol name, then initialises libcurl through that same
 * table.
 */
#include "http/curl_library.hpp"

#include "platform/error.hpp"

namespace morvanta {

CurlLibrary::CurlLibrary() : library_("libcurl.so.4") {
// For easy_init this expands to library_.bind(easy_init, "curl_easy_init").
#define MORVANTA_CURL_BIND(name) library_.bind(name, "curl_" #name);
  MORVANTA_CURL_FUNCTIONS(MORVANTA_CURL_BIND)
#undef MORVANTA_CURL_BIND
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("libcurl could not be initialised");
}

const CurlLibrary& curl_library() {
  static const CurlLibrary library;
  return library;
}

}  // namespace morvanta
