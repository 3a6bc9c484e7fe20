// operator new replaced for a test program of its own (x_alone_test.cpp),
// made to fail when the program says: include this header in the one unit
// of that program, and define there
//
//   bool morvanta::test::new_fails() noexcept;
//
// which is asked at each allocation whether it is to fail. Every form goes
// to malloc and free alike, so that the sanitizers see matching pairs; a
// failing nothrow form gives nullptr.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace morvanta::test {

bool new_fails() noexcept;

namespace detail {

inline void* new_or_null(std::size_t size) noexcept {
  if (new_fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

inline void* new_or_throw(std::size_t size) {
  if (void* p = new_or_null(size)) return p;
  throw std::bad_alloc();
}

}  // namespace detail
}  // namespace morvanta::test

void* operator new(std::size_t size) { return morvanta::test::detail::new_or_throw(size); }
void* operator new[](std::size_t size) { return morvanta::test::detail::new_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return morvanta::test::detail::new_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return morvanta::test::detail::new_or_null(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
