// Standard output and standard error written from a thread of their own, so
// that whoever produces the text never waits for a terminal or a pipe that
// nobody reads.
//
// What waits to be written is bounded: past the limit the oldest texts are
// dropped, and a notice on standard error says how many lines went, in their
// place: "Output could not keep up: {} lines not shown.\n".
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/terminal.hpp"

namespace morvanta {

class BackgroundOutput {
 public:
  // Called on the writing thread: with the failure ("writing to standard
  // output" or "writing to standard error" over the system's error) when a
  // write fails, after which nothing more is written; with none once what
  // was queued before a flush() has been written.
  using Notify = std::function<void(std::optional<Error>)>;

  // `out` and `err` are the descriptors written for StdStream::out and
  // StdStream::err.
  explicit BackgroundOutput(Notify notify, std::size_t limit = 1024 * 1024, int out = 1,
                            int err = 2);
  BackgroundOutput(const BackgroundOutput&) = delete;
  BackgroundOutput& operator=(const BackgroundOutput&) = delete;
  // The thread writes what is queued and then ends; it is not waited for,
  // so a write that never completes holds nobody up.
  ~BackgroundOutput();

  // Queues `text` for `stream` (out or err). Never waits.
  void write(StdStream stream, std::string text);

  // Asks for notify(none) once everything queued so far is written.
  void flush();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace morvanta
