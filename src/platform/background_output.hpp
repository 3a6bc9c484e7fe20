// Standard output and standard error written from a thread of their own, so
// that whoever produces the text never waits for a terminal or a pipe that
// nobody reads. A text with nothing queued before it is first offered to
// the output directly, in a write that never waits (a pipe or a terminal
// with room takes what fits): only what is left goes to the thread.
//
// No write to a terminal, a pipe or a socket waits for a reader: a
// terminal is written through an open file description of its own, opened
// again from the stream and set not to wait (the stream's own description,
// which the shell shares, keeps its flags), a pipe with writes that do not
// wait (RWF_NOWAIT), a socket with sends that do not wait; where the output
// is full, the thread waits for room in a wait of its own, which it can
// bound. (Where a pipe refuses such writes, on an older kernel, it gets a
// wait for room and then a write of at most PIPE_BUF bytes, which a pipe
// with room takes at once; a terminal that cannot be opened again, with
// neither /proc nor its device at hand, gets the same, and may then still
// hold the thread.) A file is written as it comes: it waits for no reader.
//
// At its end what is queued is still written, for as long as the output
// takes it: the destructor waits until it is out, or until the output has
// taken nothing for `give_up_after` (output nobody reads), whichever comes
// first; what is left then is not written.
//
// What waits to be written is bounded: past the limit the oldest texts are
// dropped, and a notice on standard error says how many lines went, in their
// place: "Output could not keep up: {} lines not shown.\n".
#pragma once

#include <chrono>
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

  // A reader that is there takes something from a full pipe or terminal
  // within moments; one that has taken nothing for two seconds is taken for
  // nobody (a pager left at its prompt, a stopped pipeline), and the
  // program, asked to stop, stops rather than wait for it.
  static constexpr std::chrono::milliseconds default_give_up_after{2000};

  // `out` and `err` are the descriptors written for StdStream::out and
  // StdStream::err. Fails only when the system refuses what the thread needs
  // ("starting the output writer" over the system's error).
  explicit BackgroundOutput(Notify notify, std::size_t limit = 1024 * 1024, int out = 1,
                            int err = 2,
                            std::chrono::milliseconds give_up_after = default_give_up_after);
  BackgroundOutput(const BackgroundOutput&) = delete;
  BackgroundOutput& operator=(const BackgroundOutput&) = delete;
  // Writes what is queued, waiting as long as the output takes it (see the
  // top), and joins the writing thread. Nothing may write() meanwhile.
  ~BackgroundOutput();

  // Writes `text` to `stream` (out or err) at once where the output takes it
  // without waiting, else queues it (the rest of it). Never waits.
  void write(StdStream stream, std::string text);

  // Asks for notify(none) once everything queued so far is written.
  void flush();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace morvanta
