#include "live/live_signals.hpp"

#include <signal.h>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/signals_at_entry.hpp"
#include "tui/screen.hpp"

namespace morvanta::live {

namespace asio = boost::asio;

namespace {

// The signals the view answers without ending: a resize, and job control's
// stop and continuation.
bool ends_the_view(int signal) {
  return signal != SIGWINCH && signal != SIGTSTP && signal != SIGCONT;
}

// Every signal that the view answers. Those whose default action ends the
// process end the view, whichever they are, so that the terminal is given
// back first: SIGINT, SIGTERM and SIGHUP, and those nobody types (a timer's,
// a limit's, a user's own, the real-time ones). Not among them: those this
// program ignores (SIGPIPE, SIGXFSZ), those of a crash (SIGSEGV, SIGTRAP,
// SIGSYS and the like, which the thread that caused them must not return
// from) and SIGQUIT, which the screen's crash path answers at once
// (tui::Screen), and SIGKILL and SIGSTOP, which no process can answer.
std::vector<int> answered_signals() {
  std::vector<int> signals{SIGWINCH, SIGTSTP, SIGCONT,   SIGINT,  SIGTERM, SIGHUP,
                           SIGUSR1,  SIGUSR2, SIGALRM,   SIGXCPU, SIGVTALRM,
                           SIGPROF,  SIGIO,   SIGSTKFLT, SIGPWR};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

}  // namespace

// The set of signals needs descriptors of its own, which may be out.
SignalWatch::SignalWatch(std::function<void(int)> note, Deadlines deadlines) try
    : note_(std::move(note)), deadlines_(deadlines) {
  // Added here, on the caller's thread, so that the handlers are in place
  // when the constructor returns; the waits complete on the watch's thread.
  // A signal that stops or ends the process and was ignored at entry stays
  // ignored; a resize or a continuation changes nothing but the screen.
  signals_.emplace(thread_.executor());
  for (const int signal : answered_signals()) {
    const bool changes_only_the_screen = signal == SIGWINCH || signal == SIGCONT;
    if (changes_only_the_screen || !ignored_at_entry(signal)) signals_->add(signal);
  }
  deadline_.emplace(thread_.executor());
  asio::post(thread_.executor(), [this] { wait(); });
} catch (const boost::system::system_error&) {
  throw Error::from_exception(std::current_exception()).context("could not watch for signals");
}

SignalWatch::~SignalWatch() {
  // Nothing runs on the thread after this; what is left of it goes with
  // its loop.
  thread_.stop();
  signals_.reset();
  deadline_.reset();
}

void SignalWatch::stand_down() {
  asio::post(thread_.executor(), [this] {
    deadline_->cancel();
    ++round_;
    ending_ = 0;
    was_heard_ = false;
    heard_.store(false);
  });
}

void SignalWatch::quitting() {
  asio::post(thread_.executor(), [this] {
    if (ending_ != 0) return;
    // Ends as a SIGINT the view has taken does: status 0.
    ending_ = SIGINT;
    heard_.store(true);
    was_heard_ = true;
    arm(deadlines_.take_within);
  });
}

void SignalWatch::wait() {
  signals_->async_wait([this](boost::system::error_code ec, int signal) {
    if (ec) return;
    on_signal(signal);
    wait();
  });
}

void SignalWatch::on_signal(int signal) {
  note_(signal);
  if (ending_ != 0 || !ends_the_view(signal)) return;
  ending_ = signal;
  arm(deadlines_.take_within);
}

void SignalWatch::on_deadline() {
  if (!heard_.load() || was_heard_) end_now();
  // Taken in time: the view is ending, and has a while more to do it in.
  was_heard_ = true;
  arm(deadlines_.end_within);
}

void SignalWatch::arm(std::chrono::milliseconds within) {
  deadline_->expires_after(within);
  deadline_->async_wait([this, round = round_](boost::system::error_code ec) {
    if (!ec && round == round_) on_deadline();
  });
}

void SignalWatch::end_now() const {
  tui::Screen::give_back_at_once();
  if (ending_ == SIGINT) std::_Exit(0);
  end_by_signal(ending_);
}

}  // namespace morvanta::live
