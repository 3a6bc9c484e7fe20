// For tests only: libcurl's memory functions, counted, failing on demand.
// Given to libcurl before anything else in the test program loads it
// (give_libcurl_our_allocator), they count every allocation libcurl makes,
// on any thread, from when a test arms the count; from the `fail_from`-th
// on (or that one alone) they fail, as when memory has run out.
#pragma once

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace morvanta::test {

inline std::atomic<long> allocations{0};
inline std::atomic<long> fail_from{-1};          // -1: none fails
inline std::atomic<bool> fail_one_only{false};  // only the `fail_from`-th fails

// Counts one allocation; true when it is to fail.
inline bool allocation_fails() {
  const long n = allocations.fetch_add(1);
  const long from = fail_from.load();
  return from >= 0 && (fail_one_only.load() ? n == from : n >= from);
}

namespace curl_allocator {

inline void* malloc(std::size_t size) { return allocation_fails() ? nullptr : std::malloc(size); }
inline void free(void* p) { std::free(p); }
inline void* realloc(void* p, std::size_t size) { return allocation_fails() ? nullptr : std::realloc(p, size); }
inline char* strdup(const char* text) { return allocation_fails() ? nullptr : ::strdup(text); }
inline void* calloc(std::size_t count, std::size_t size) {
  return allocation_fails() ? nullptr : std::calloc(count, size);
}

}  // namespace curl_allocator

// Before the program's own first use of libcurl: the same library, with its
// memory functions these (a later curl_global_init keeps them). True when
// they are libcurl's.
inline bool give_libcurl_our_allocator() {
  static const bool given = [] {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW);
    if (library == nullptr) return false;
    auto init = reinterpret_cast<decltype(&curl_global_init_mem)>(::dlsym(library, "curl_global_init_mem"));
    return init != nullptr &&
           init(CURL_GLOBAL_DEFAULT, curl_allocator::malloc, curl_allocator::free, curl_allocator::realloc,
                curl_allocator::strdup, curl_allocator::calloc) == CURLE_OK;
  }();
  return given;
}

// Arms the count for the life of this object: allocations counted from 0,
// failing from the `n`-th on (or that one alone); none fails once it ends.
class FailingLibcurlAllocations {
 public:
  explicit FailingLibcurlAllocations(long n, bool one_only = false) {
    fail_one_only = one_only;
    allocations = 0;
    fail_from = n;
  }
  ~FailingLibcurlAllocations() {
    fail_from = -1;
    fail_one_only = false;
  }
  FailingLibcurlAllocations(const FailingLibcurlAllocations&) = delete;
  FailingLibcurlAllocations& operator=(const FailingLibcurlAllocations&) = delete;
};

}  // namespace morvanta::test
