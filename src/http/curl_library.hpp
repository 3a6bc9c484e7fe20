// libcurl, loaded on first use instead of at the program's start: libcurl
// and the TLS, compression and IDN libraries beneath it take a few
// milliseconds to map and initialise, which a command that sends no request
// (--version, --help) should not pay.
//
// <curl/curl.h> still gives the types and constants; the functions are
// called through this table.
#pragma once

#include <curl/curl.h>

#include <concepts>
#include <type_traits>

#include "platform/shared_library.hpp"

namespace morvanta {

// The libcurl functions the HTTP code uses, by their names without "curl_".
#define MORVANTA_CURL_FUNCTIONS(X) \
  X(global_init)                   \
  X(easy_init)                     \
  X(easy_cleanup)                  \
  X(easy_setopt)                   \
  X(easy_getinfo)                  \
  X(easy_strerror)                 \
  X(slist_append)                  \
  X(slist_free_all)                \
  X(multi_init)                    \
  X(multi_cleanup)                 \
  X(multi_setopt)                  \
  X(multi_add_handle)              \
  X(multi_remove_handle)           \
  X(multi_socket_action)           \
  X(multi_info_read)               \
  X(multi_strerror)                \
  X(url)                           \
  X(url_cleanup)                   \
  X(url_set)                       \
  X(url_get)                       \
  X(free)

// What libcurl's variadic option setters read: a long, a curl_off_t, or a
// pointer (data or function). Anything else (an int, a bool, an unsigned
// long bit mask) would reach them at the wrong width or type.
template <class T>
concept CurlOptionValue = std::same_as<T, long> || std::same_as<T, curl_off_t> ||
                          std::is_pointer_v<T> || std::is_null_pointer_v<T>;

class CurlLibrary {
 public:
#define MORVANTA_CURL_DECLARE(name) decltype(&::curl_##name) name = nullptr;
  MORVANTA_CURL_FUNCTIONS(MORVANTA_CURL_DECLARE)
#undef MORVANTA_CURL_DECLARE

  // Loads libcurl.so.4, binds every function and initialises libcurl's
  // global state. Throws Error when any of that fails.
  CurlLibrary();

  // curl_easy_setopt and curl_multi_setopt with the value's type checked.
  template <CurlOptionValue T>
  CURLcode setopt(CURL* easy, CURLoption option, T value) const {
    return easy_setopt(easy, option, value);
  }
  template <CurlOptionValue T>
  CURLMcode setopt(CURLM* multi, CURLMoption option, T value) const {
    return multi_setopt(multi, option, value);
  }

  // curl_easy_getinfo into a long, a curl_off_t, a char* or the like.
  template <class T>
  CURLcode getinfo(CURL* easy, CURLINFO info, T* out) const {
    return easy_getinfo(easy, info, out);
  }

 private:
  SharedLibrary library_;
};

// The process's one CurlLibrary, loaded by the first call from any thread.
// Throws Error when libcurl cannot be loaded or initialised (a later call
// tries again).
const CurlLibrary& curl_library();

}  // namespace morvanta
