#include "platform/fatal_error.hpp"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/brief_wait.hpp"
#include "platform/fatal_error_hooks.hpp"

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

// Who writes the program's last words to standard error: main's report of
// an error, or the fatal line; one at a time.
enum LastWords : int { nobody, report, fatal_line };
std::atomic<int> last_words{nobody};
// The thread writing main's report, while it does.
std::atomic<pthread_t> reporting_thread{};

// The longest the fatal end waits for main's report to be out.
constexpr int report_wait_ms = 1000;

void write_to_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A line built on the stack and written in one write: a line longer than
// the buffer goes out in as many writes as it takes.
class Line {
 public:
  void add(std::string_view text) noexcept {
    for (const char c : text) add(c);
  }
  // `text` as part of one line, each control character (a line end among
  // them) shown as '?'.
  void add_on_one_line(const char* text) noexcept {
    for (const char* c = text; *c != '\0'; ++c) {
      const auto byte = static_cast<unsigned char>(*c);
      add(byte < 0x20 || byte == 0x7F ? '?' : *c);
    }
  }
  void write() noexcept {
    write_to_stderr({buffer_, used_});
    used_ = 0;
  }

 private:
  void add(char c) noexcept {
    if (used_ == sizeof buffer_) write();
    buffer_[used_++] = c;
  }

  char buffer_[4096];
  std::size_t used_ = 0;
};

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

// The turn of the fatal line: once main's report under way on another thread
// is out, or has had its time.
void take_the_last_words() noexcept {
  const auto take = [] {
    int found = nobody;
    return last_words.compare_exchange_strong(found, fatal_line);
  };
  if (take()) return;
  const bool own_report = ::pthread_equal(reporting_thread.load(), ::pthread_self()) != 0;
  if (!own_report && wait_briefly_for(take, report_wait_ms)) return;
  last_words.store(fatal_line);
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
  Line line;
  line.add("morvanta: fatal error");
  if (const char* what = current_what()) {
    line.add(": ");
    line.add_on_one_line(what);
  }
  line.add("\n");
  take_the_last_words();
  line.write();
  remove_listed_files();
  std::_Exit(fatal_exit_code);
}

void write_error_report(std::string_view text) noexcept {
  constexpr timespec step{0, 1'000'000};
  for (int found = nobody; !last_words.compare_exchange_strong(found, report); found = nobody) {
    // A fatal end has the last word, and ends the process.
    if (found == fatal_line) {
      for (;;) ::pause();
    }
    ::nanosleep(&step, nullptr);  // another report, on another thread
  }
  reporting_thread.store(::pthread_self());
  if (fatal_error_hooks::report_under_way != nullptr) fatal_error_hooks::report_under_way();
  write_to_stderr(text);
  reporting_thread.store(pthread_t{});
  last_words.store(nobody);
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
