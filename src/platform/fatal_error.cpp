#include "platform/fatal_error.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace morvanta {
namespace {

// The thread on its way out, once one is.
std::atomic<bool> ending{false};
std::atomic<pthread_t> ending_thread{};

// The names of the files the fatal end removes; none in a free place.
std::array<std::atomic<const char*>, 16> removed_on_end{};

void remove_listed_files() noexcept {
  for (std::atomic<const char*>& place : removed_on_end) {
    if (const char* path = place.exchange(nullptr)) ::unlink(path);
  }
}

void write_to_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// `text` on one line, each control character (a line end among them) shown
// as '?', through a buffer on the stack.
void write_one_line(const char* text) noexcept {
  char buffer[256];
  std::size_t used = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    buffer[used++] = byte < 0x20 || byte == 0x7F ? '?' : *c;
    if (used == sizeof buffer) {
      write_to_stderr({buffer, used});
      used = 0;
    }
  }
  write_to_stderr({buffer, used});
}

// What the current exception says, when it is a std::exception; taken by
// rethrowing it as it is, which allocates nothing.
const char* current_what() noexcept {
  if (!std::current_exception()) return nullptr;
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return nullptr;  // of another type: nothing more to say about it
  }
}

}  // namespace

void end_on_fatal_error() noexcept {
  if (ending.exchange(true)) {
    // Again on the thread already on its way: end now. Another thread waits
    // for that one to end the process.
    if (::pthread_equal(ending_thread.load(), ::pthread_self()) != 0) std::_Exit(fatal_exit_code);
    for (;;) ::pause();
  }
  ending_thread.store(::pthread_self());
  write_to_stderr("morvanta: fatal error");
  if (const char* what = current_what()) {
    write_to_stderr(": ");
    write_one_line(what);
  }
  write_to_stderr("\n");
  remove_listed_files();
  std::_Exit(fatal_exit_code);
}

int remove_on_fatal_end(const char* path) noexcept {
  for (std::size_t i = 0; i < removed_on_end.size(); ++i) {
    const char* none = nullptr;
    if (removed_on_end[i].compare_exchange_strong(none, path)) return static_cast<int>(i);
  }
  return -1;
}

void withdraw_from_fatal_end(int place) noexcept {
  if (place < 0) return;
  if (removed_on_end[static_cast<std::size_t>(place)].exchange(nullptr) == nullptr) {
    // Taken by the fatal end, which is reading the name.
    for (;;) ::pause();
  }
}

}  // namespace morvanta
