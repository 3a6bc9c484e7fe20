// Standard output and standard error written from threads of their own, so
// that whoever produces the text never waits for a terminal or a pipe that
// nobody reads, and one stream that nobody reads never holds back the other.
//
// Each output has its own queue, its own limit, its own writing thread and
// its own give-up. Standard output and standard error open on the same file,
// terminal, pipe or socket (the same device and inode, as with `2>&1`) are
// one output: one queue, so that their texts keep the order they were
// written in.
//
// A text with nothing queued before it is first offered to its output
// directly, in a write that never waits: only what that leaves goes to the
// thread. Texts are written whole or not at all: a text whose start is out
// is finished before anything else goes to that output, and is never
// dropped; only at the end, from an output that has stopped taking
// anything, may the rest of one stay unwritten.
//
// No write to a terminal, a pipe or a socket waits for a reader: a
// terminal is written through an open file description of its own, opened
// again from the stream and set not to wait (the stream's own description,
// which the shell shares, keeps its flags), a pipe with writes that do not
// wait (RWF_NOWAIT), a socket with sends that do not wait; where the output
// is full, its thread waits for room in a wait of its own, which it can
// bound. (Where a pipe refuses such writes, on an older kernel, it gets a
// wait for room and then a write of at most PIPE_BUF bytes, which a pipe
// with room takes at once; a terminal that cannot be opened again, with
// neither /proc nor its device at hand, gets the same, and may then still
// hold its own thread.) A file is written as it comes: it waits for no
// reader.
//
// What waits to be written for one output is bounded by `limit` bytes: past
// it the oldest texts are dropped, and a notice on standard error says how
// many lines went, before the output's next text:
// "Output could not keep up: {} lines not shown.\n" (in their place, where
// standard error is that output; otherwise as the next text of standard
// error).
//
// At its end what is queued is still written, for as long as each output
// takes it: the destructor waits until all is out, or until an output has
// taken nothing for `give_up_after` since the end began (output nobody
// reads), whichever comes first; what is left for that output then is not
// written, and the other output, where standard output and standard error
// are two and it takes text, says how many lines that was, in the notice
// above.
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
  // Called on a writing thread, one call at a time: with the failure
  // ("writing to standard output" or "writing to standard error" over the
  // system's error) when a write fails, after which nothing more is written
  // to that output; with none once what was queued before a flush() has
  // been written (never for a flush that an output which failed had to
  // write: its failure is told instead).
  using Notify = std::function<void(std::optional<Error>)>;

  // A reader that is there takes something from a full pipe or terminal
  // within moments; one that has taken nothing for two seconds is taken for
  // nobody (a pager left at its prompt, a stopped pipeline), and the
  // program, asked to stop, stops rather than wait for it.
  static constexpr std::chrono::milliseconds default_give_up_after{2000};

  // `out` and `err` are the descriptors written for StdStream::out and
  // StdStream::err; `limit` bounds each output's queue. Fails only when the
  // system refuses what the threads need ("starting the output writer" over
  // the system's error).
  explicit BackgroundOutput(Notify notify, std::size_t limit = 1024 * 1024, int out = 1,
                            int err = 2,
                            std::chrono::milliseconds give_up_after = default_give_up_after);
  BackgroundOutput(const BackgroundOutput&) = delete;
  BackgroundOutput& operator=(const BackgroundOutput&) = delete;
  // Writes what is queued, waiting as long as each output takes it (see the
  // top), and joins the writing threads. Nothing may write() meanwhile.
  ~BackgroundOutput();

  // Writes `text` (whole lines) to `stream` (out or err) at once where the
  // output takes it without waiting, else queues it (the rest of it). Never
  // waits.
  void write(StdStream stream, std::string text);

  // Asks for notify(none) once everything queued so far is written.
  void flush();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace morvanta
