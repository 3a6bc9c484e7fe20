// The signals the live view answers, heard on a thread of their own that
// never blocks: the view's own thread may be held up in a write to a
// terminal that takes no more output, and a signal that ends the program
// must end it all the same.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/loop_thread.hpp"
#include "platform/signal_end.hpp"

namespace morvanta::live {

// SIGWINCH, SIGTSTP, SIGCONT, and every signal whose default action ends the
// process but SIGQUIT and those of a crash (SIGINT, SIGTERM, SIGHUP,
// SIGUSR1, SIGALRM, SIGXCPU, the real-time ones and the like), waited for
// on the watch's own thread from its construction to its end; each one is
// handed to `note` there, which only passes it on (to the view's inbox) and
// must never wait. The handlers are in place once the constructor returns,
// so a terminal library set up afterwards installs none of its own. A
// signal that stops or ends the process and that the program was started
// with ignored is not watched: it stays ignored.
//
// A signal that ends the program (any of them but SIGWINCH, SIGTSTP and
// SIGCONT) also starts a deadline. When the view has not taken its note
// (`heard`) within `take_within`, or has taken it but the process still runs
// `end_within` later, the view's thread is held up: the watch gives the
// terminal back itself (tui::Screen::give_back_at_once: modes and flags as
// found, nothing that blocks) and ends the process: by the signal
// (end_by_signal), or with exit status 0 for SIGINT, as the view's quit
// ends it.
class SignalWatch {
 public:
  struct Deadlines {
    std::chrono::milliseconds take_within{2000};
    // The view may have an editor to end first (see edit_in_editor).
    std::chrono::milliseconds end_within{3000};
  };

  explicit SignalWatch(std::function<void(int)> note) : SignalWatch(std::move(note), Deadlines{}) {}
  SignalWatch(std::function<void(int)> note, Deadlines deadlines);
  // Stops hearing the signals (they have their default actions again) and
  // joins the thread.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The view has taken the note of a signal that ends it, and is ending.
  void heard() noexcept { heard_.store(true); }

  // The view is ending as asked (a quit key), and is about to give the
  // terminal back: should that hold for `take_within` (a
  // terminal that takes no output), the watch gives the terminal back
  // itself and ends the process with status 0, as a quit by SIGINT would.
  // Nothing when a signal's end already runs.
  void quitting();

  // The view has taken the note of a signal that it does not end by after
  // all (a SIGINT while the user's editor has the terminal, which is the
  // editor's): the deadline is off, and a later signal starts its own.
  void stand_down();

 private:
  void wait();
  void on_signal(int signal);
  void on_deadline();
  // The deadline, `within` from now, for this round of the watch.
  void arm(std::chrono::milliseconds within);
  [[noreturn]] void end_now() const;

  std::function<void(int)> note_;
  const Deadlines deadlines_;
  std::atomic<bool> heard_{false};
  LoopThread thread_;
  // Used on the watch's thread alone once made.
  std::optional<boost::asio::signal_set> signals_;
  std::optional<boost::asio::steady_timer> deadline_;
  int ending_ = 0;         // the signal the deadline runs for; 0: none
  unsigned round_ = 0;     // counts the deadlines called off
  bool was_heard_ = false;  // the first deadline has passed with the note taken
};

}  // namespace morvanta::live
