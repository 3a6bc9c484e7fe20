/*
 * Writes text to the standard streams and tells a vanished reader of standard output from other
 * failures. A failed write throws an errno error under a fixed context string, which
 * is_output_reader_gone later looks for in the error's chain.
 */
#include "platform/standard_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/error.hpp"

namespace morvanta {

namespace {

void write_whole(std::FILE* stream, std::string_view text, std::string_view what) {
  // The write may only fill the stream's buffer, so a full disk can first show at the flush.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
      std::fflush(stream) != 0) {
    throw Error::from_errno(what);
  }
}

}  // namespace

void open_closed_standard_descriptors() noexcept {
  // Going upwards fills the lower numbers first: with 0 and 2 closed, the opens give 0, then 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void print(std::string_view text) { write_whole(stdout, text, writing_standard_output); }

void print_to_stderr(std::string_view text) {
  write_whole(stderr, text, writing_standard_error);
}

bool is_output_reader_gone(const Error& error) noexcept {
  const ErrorLink& cause = error.underlying();
  if (cause.kind != ErrorKind::io || cause.code != std::errc::broken_pipe) return false;
  // A broken pipe can also come from a socket or standard error, so the context must match too.
  for (const ErrorLink& link : error.chain()) {
    if (link.kind == ErrorKind::context && link.text == writing_standard_output) return true;
  }
  return false;
}

}  // namespace morvanta
