#include "tui/screen.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/brief_wait.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/signal_end.hpp"
#include "platform/signals_at_entry.hpp"
#include "platform/terminal.hpp"
#include "tui/screen_hooks.hpp"

// Last: curses defines macros with common names.
#include "tui/curses_library.hpp"

namespace morvanta::tui {
namespace {

// The terminal as the screen found it: its modes, and the file status
// flags of standard input, output and error.
FoundTerminal found;
constexpr std::array<int, 3> standard_streams{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

// What puts the terminal back when the process dies while the screen is
// up, or ends while the screen's thread is held up: written by a
// fatal-signal handler, the terminate handler or another thread, so it is
// made ready beforehand and used with async-signal-safe calls only. Whoever
// takes it (`armed` to `under_way`) gives the terminal back and leaves it
// `idle`; the others leave it alone, but wait for a restore under way on
// another thread before they go on to end the process (take_restore).
//
// The sequence goes out on a non-blocking description of the screen's
// output of its own, so that a terminal that takes no more output cannot
// hold up the end: what it does not take at once is given up on.
enum RestoreState : int { idle, armed, under_way };

struct Restore {
  std::atomic<int> state{idle};
  // The thread giving the terminal back while it is under way; none
  // (pthread_t{}) otherwise.
  std::atomic<pthread_t> giver{};
  int fd = -1;
  std::array<char, 256> sequence{};
  std::size_t sequence_length = 0;
};

Restore restore;

// The longest a thread waits for a restore under way on another: a restore
// writes nothing that waits, so it takes far less unless the system is
// stuck, and the end of the process must come all the same.
constexpr int restore_wait_ms = 1000;

// The signals that end the process at once: those of a crash, which come to
// the thread that caused them (a bad address, a breakpoint instruction, a
// system call that a seccomp filter traps), which must not go on as if
// nothing had happened, and SIGQUIT. The others whose default action ends
// it (SIGINT, SIGTERM, SIGHUP, SIGUSR1, ...) are not among them: the
// screen's owner waits for those and ends in order.
constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL,  SIGABRT,
                                   SIGTRAP, SIGSYS, SIGQUIT};
std::array<struct sigaction, fatal_signals.size()> previous_actions{};
std::terminate_handler previous_terminate = nullptr;

// Takes the restore for this thread: whether it was armed. One under way on
// another thread is waited for (for at most restore_wait_ms, allocating
// nothing) before this returns false: whoever asks is about to give the
// terminal back itself or to end the process, which must not end in the
// middle of that restore, with the terminal still raw. A thread that asks
// while it is giving the terminal back itself (a crash's signal that came
// meanwhile) does not wait.
bool take_restore() noexcept {
  int found_state = armed;
  if (restore.state.compare_exchange_strong(found_state, under_way)) {
    restore.giver.store(::pthread_self());
    if (screen_hooks::restore_under_way != nullptr) screen_hooks::restore_under_way();
    return true;
  }
  if (found_state != under_way || ::pthread_equal(restore.giver.load(), ::pthread_self()) != 0) {
    return false;
  }
  (void)wait_briefly_for([] { return restore.state.load() != under_way; }, restore_wait_ms);
  return false;
}

// The terminal is given back: a restore that was taken is over.
void restore_done() noexcept {
  restore.giver.store(pthread_t{});
  restore.state.store(idle);
}

// Whether it was this call that gave the terminal back (another may have
// taken the restore first, and given it back by the time this returns).
bool restore_terminal_now() noexcept {
  if (!take_restore()) return false;
  write_without_waiting(restore.fd, {restore.sequence.data(), restore.sequence_length});
  found.put_back();
  restore_done();
  return true;
}

// The modes that report input (mouse, focus, pastes), which the view never
// uses, off: whoever had the terminal before (the user's editor) may have
// left them on. In one write that never waits, whenever the screen takes the
// terminal back or lets it go.
void turn_off_unused_modes() noexcept { turn_off_reporting_modes(restore.fd); }

// A description of standard output (a terminal) of the restore's own,
// non-blocking; -1 when none can be had.
int open_restore_output() noexcept {
  std::optional<FileDescriptor> own = open_terminal_again(STDOUT_FILENO);
  return own ? own->release() : -1;
}

void on_fatal_signal(int signal) {
  const int saved_errno = errno;
  restore_terminal_now();
  // Back to what was there before (the default, or a sanitizer's report),
  // and the signal again.
  for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
    if (fatal_signals[i] == signal) ::sigaction(signal, &previous_actions[i], nullptr);
  }
  errno = saved_errno;
  ::raise(signal);
}

void on_terminate() {
  restore_terminal_now();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// Whether this process can open no more files now (errno says why): the
// terminal library does not tell when that is why it failed.
bool out_of_descriptors() noexcept {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return errno == EMFILE || errno == ENFILE;
  ::close(probe);
  return false;
}

void append_capability(const char* name, std::string& out) {
  char* value = curses_library().tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  out += value;
}

// What the fatal signals did before: a signal that ends the view goes on to
// do that, after the terminal is restored.
void save_signal_actions() {
  for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
    ::sigaction(fatal_signals[i], nullptr, &previous_actions[i]);
  }
}

// Whether arm_crash_restore's handlers are in place (the crash path may
// have used the restore itself since).
bool crash_restore_set = false;

void arm_crash_restore() {
  crash_restore_set = true;
  std::string sequence(reporting_modes_off);
  append_capability("rmkx", sequence);
  append_capability("rmcup", sequence);
  append_capability("sgr0", sequence);
  append_capability("cnorm", sequence);
  sequence.resize(std::min(sequence.size(), restore.sequence.size()));
  std::memcpy(restore.sequence.data(), sequence.data(), sequence.size());
  restore.sequence_length = sequence.size();
  restore.fd = open_restore_output();
  restore.state.store(armed);
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : fatal_signals) {
    // SIGQUIT, the one of them that only another process or the terminal
    // sends, stays ignored when the program was started with it ignored.
    if (signal == SIGQUIT && ignored_at_entry(SIGQUIT)) continue;
    ::sigaction(signal, &action, nullptr);
  }
  previous_terminate = std::set_terminate(on_terminate);
}

void disarm_crash_restore() {
  crash_restore_set = false;
  // Closed only by whoever takes it: one who took it first is using it.
  int expected = armed;
  if (restore.state.compare_exchange_strong(expected, idle)) {
    if (restore.fd >= 0) ::close(restore.fd);
    restore.fd = -1;
  }
  for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
    ::sigaction(fatal_signals[i], &previous_actions[i], nullptr);
  }
  std::set_terminate(previous_terminate);
}

// Colour pairs of the view's colours.
constexpr short pair_red = 1;
constexpr short pair_green = 2;
constexpr short pair_grey = 3;
constexpr short pair_yellow = 4;
bool grey_is_bold_black = false;

void set_up_colours() {
  const CursesLibrary& curses = curses_library();
  if (!curses.has_colors()) return;
  curses.start_color();
  curses.use_default_colors();
  curses.init_pair(pair_red, COLOR_RED, -1);
  curses.init_pair(pair_green, COLOR_GREEN, -1);
  curses.init_pair(pair_yellow, COLOR_YELLOW, -1);
  // Bright black where the terminal has it; else black made bright by bold.
  grey_is_bold_black = curses.colours() < 16;
  curses.init_pair(pair_grey, grey_is_bold_black ? COLOR_BLACK : 8, -1);
}

void cell_attributes(const Style& style, attr_t& attrs, short& pair) {
  attrs = A_NORMAL;
  pair = 0;
  if (style.bold) attrs |= A_BOLD;
  if (style.underline) attrs |= A_UNDERLINE;
  if (style.reversed) attrs |= A_REVERSE;
  if (!curses_library().has_colors()) {
    if (style.dim) attrs |= A_DIM;
    return;
  }
  switch (style.color) {
    case Color::red: pair = pair_red; break;
    case Color::green: pair = pair_green; break;
    case Color::yellow: pair = pair_yellow; break;
    case Color::none:
      if (style.dim) {
        pair = pair_grey;
        if (grey_is_bold_black) attrs |= A_BOLD;
      }
      break;
  }
}

// The cell's text as the wide characters ncurses takes (at most a few).
void put_cell(int y, int x, const Cell& cell) {
  std::array<wchar_t, CCHARW_MAX + 1> text{};
  std::size_t n = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(cell.symbol.data());
  const auto length = static_cast<std::int32_t>(cell.symbol.size());
  for (std::int32_t i = 0; i < length && n < CCHARW_MAX;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    text[n++] = static_cast<wchar_t>(c < 0 ? 0xFFFD : c);
  }
  if (n == 0) text[n++] = L' ';
  attr_t attrs = A_NORMAL;
  short pair = 0;
  cell_attributes(cell.style, attrs, pair);
  const CursesLibrary& curses = curses_library();
  cchar_t out{};
  curses.setcchar(&out, text.data(), attrs, pair, nullptr);
  curses.mvadd_wch(y, x, &out);
}

SCREEN* screen_handle = nullptr;
// The terminal library's stream for the keys: on a descriptor of the
// screen's own.
FILE* keys_stream = nullptr;

// The one text for every terminal the view cannot use: its name, or
// without one why there is none to use.
Error unusable_terminal(std::string_view name, std::string_view why = {}) {
  if (name.empty()) {
    return Error(fmt::format("the terminal cannot show the live view: {}; use --plain", why));
  }
  return Error(fmt::format("the terminal `{}` cannot show the live view; use --plain", name));
}

// The character type of the screen's thread: the environment's when it is
// UTF-8, else C.UTF-8, so that wide characters can be written whatever the
// environment says. Set for this thread alone, so the rest of the process
// keeps its locale.
class ThreadLocale {
 public:
  ThreadLocale() {
    locale_ = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0) &&
        std::strcmp(::nl_langinfo_l(CODESET, locale_), "UTF-8") != 0) {
      ::freelocale(locale_);
      locale_ = static_cast<locale_t>(0);
    }
    if (locale_ == static_cast<locale_t>(0)) {
      locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    }
    if (locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(locale_);
  }
  ~ThreadLocale() {
    if (locale_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

std::optional<ThreadLocale> thread_locale;

}  // namespace

Screen::Screen() {
  const CursesLibrary& curses = curses_library();
  // The keys come from the controlling terminal, on a description of the
  // screen's own: standard input may be redirected, and its description is
  // the shell's too.
  // Non-blocking: a read of the keys never waits (a count of the bytes
  // there may be out of date once the terminal has been lent).
  keys_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (keys_fd_ < 0) {
    if (errno == ENXIO || errno == ENOENT) {
      throw unusable_terminal({}, "no controlling terminal to read keys from");
    }
    throw Error::from_errno("could not open /dev/tty");
  }
  const std::string term = environment_value("TERM");
  if (term.empty()) {
    ::close(keys_fd_);
    throw unusable_terminal(term, "TERM is not set");
  }
  const int stream_fd = ::fcntl(keys_fd_, F_DUPFD_CLOEXEC, 3);
  keys_stream = stream_fd < 0 ? nullptr : ::fdopen(stream_fd, "r");
  if (keys_stream == nullptr) {
    const int failure = errno;
    if (stream_fd >= 0) ::close(stream_fd);
    ::close(keys_fd_);
    throw Error("could not set up the terminal").caused_by(Error::from_errno(failure));
  }
  // Wide characters need a UTF-8 character type; the program's own texts
  // are UTF-8 whatever the environment says.
  thread_locale.emplace();
  found.save(is_terminal(STDOUT_FILENO) ? STDOUT_FILENO : keys_fd_, standard_streams);
  std::fflush(stdout);
  save_signal_actions();
  screen_handle = curses.newterm(nullptr, stdout, keys_stream);
  if (screen_handle == nullptr) {
    const int failure = out_of_descriptors() ? errno : 0;
    close_terminal();
    // The process's own limit (the terminal's description could not be
    // opened) says nothing about the terminal.
    if (failure != 0) throw Error("could not set up the terminal").caused_by(Error::from_errno(failure));
    throw unusable_terminal(term);
  }
  curses.set_term(screen_handle);
  // A terminal that cannot place the cursor (TERM=dumb) cannot show it.
  const char* cup = curses.tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    close_terminal();
    throw unusable_terminal(term);
  }
  arm_crash_restore();
  curses.raw();
  curses.noecho();
  curses.nonl();
  // The cursor keys in the terminal's keypad mode, which the decoder reads
  // as it reads the others. The screen reads the keys itself; the library
  // never reads the input, nor looks at it while it draws.
  curses.keypad(curses.standard_window(), TRUE);
  curses.typeahead(-1);
  curses.curs_set(0);
  set_up_colours();
  curses.clear();
}

Screen::~Screen() {
  if (std::uncaught_exceptions() > exceptions_at_start_) {
    let_go_while_unwinding();
    return;
  }
  close_terminal();
}

// The terminal given back as the crash path gives it (its modes, the file
// status flags and one fixed sequence, made ready beforehand), with nothing
// that allocates: nothing of the library, whose screen is left as it is.
// Whoever unwinds is on the way to the end of the program, or of the
// command.
void Screen::let_go_while_unwinding() noexcept {
  screen_handle = nullptr;
  if (restore_terminal_now() && restore.fd >= 0) {
    ::close(restore.fd);
    restore.fd = -1;
  }
  if (crash_restore_set) disarm_crash_restore();
  std::fclose(keys_stream);
  keys_stream = nullptr;
  ::close(keys_fd_);
  keys_fd_ = -1;
  thread_locale.reset();
}

// Lets the terminal go, as it was found, from wherever the set-up got to
// (it has saved what it found): the library's screen, what was found put
// back, the crash restore, the key stream and descriptor, the thread's
// character type.
//
// The library's own teardown (delscreen) is left out: it allocates, and
// goes on as if that could not fail, so memory that has run short crashes
// it. The screen goes when the view ends, and the process soon after,
// taking the library's memory with it; the library's screen stays behind,
// of no use (a screen made later makes one of its own).
void Screen::close_terminal() noexcept {
  const CursesLibrary& curses = curses_library();
  if (crash_restore_set) turn_off_unused_modes();
  // The library's way out (the cursor on the last line, the main screen,
  // the keypad's normal mode) writes, and a terminal that takes no output
  // holds it: the restore stays armed meanwhile, for whoever has to end the
  // process.
  if (screen_handle != nullptr) curses.endwin();
  screen_handle = nullptr;
  // Then the modes and flags as found, as the restore: a fatal end on
  // another thread waits for them.
  const bool taken = take_restore();
  found.put_back();
  if (taken) {
    if (restore.fd >= 0) ::close(restore.fd);
    restore.fd = -1;
    restore_done();
  }
  if (crash_restore_set) disarm_crash_restore();
  std::fclose(keys_stream);
  keys_stream = nullptr;
  ::close(keys_fd_);
  keys_fd_ = -1;
  thread_locale.reset();
}

Rect Screen::size() const {
  int rows = 0;
  int cols = 0;
  const CursesLibrary& curses = curses_library();
  rows = curses.getmaxy(curses.standard_window());
  cols = curses.getmaxx(curses.standard_window());
  return Rect{0, 0, static_cast<std::uint16_t>(std::max(cols, 0)),
              static_cast<std::uint16_t>(std::max(rows, 0))};
}

void Screen::show(const Buffer& buffer) {
  const Rect area = buffer.area();
  const bool all = !shown_ || shown_->area() != area;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      const Cell& cell = buffer.at(x, y);
      if (cell.symbol.empty()) continue;  // the right half of a wide glyph
      if (!all && shown_->at(x, y) == cell) {
        // A wide glyph behind this one may have changed; its own cell says so.
        continue;
      }
      put_cell(y, x, cell);
    }
  }
  curses_library().refresh();
  shown_ = buffer;
}

Screen::KeyRead Screen::next_key() {
  using Clock = std::chrono::steady_clock;
  KeyRead out;
  if (suspended_) return out;  // whoever has the terminal reads it
  for (;;) {
    if (unread_ == 0) {
      pollfd fd{keys_fd_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, 0);
      if (ready < 0) {
        if (errno == EINTR) continue;
        throw Error("could not read the keys").caused_by(Error::from_errno(errno));
      }
      if (ready > 0 && (fd.revents & (POLLERR | POLLNVAL)) != 0) {
        throw Error("could not read the keys").caused_by(
            Error::io(std::make_error_code(std::errc::io_error), "the terminal failed"));
      }
      if (ready > 0 && (fd.revents & POLLIN) != 0) {
        // Readable: the bytes there can be read one by one without waiting.
        // Readable with nothing to read is the end of the input (a hang-up).
        if (::ioctl(keys_fd_, FIONREAD, &unread_) != 0 || unread_ <= 0) {
          unread_ = 0;
          out.ended = true;
          return out;
        }
      } else if (ready > 0 && (fd.revents & POLLHUP) != 0) {
        out.ended = true;
        return out;
      } else {
        // Nothing to read now: what is held waits for the rest, in time.
        const std::optional<Clock::time_point> due = decoder_.deadline();
        if (!due) return out;
        if (Clock::now() < *due) {
          out.again_at = due;
          return out;
        }
        out.key = decoder_.give_up();
        if (out.key) return out;
        continue;  // what is left of it may wait on
      }
    }
    unsigned char byte = 0;
    const ssize_t n = ::read(keys_fd_, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        unread_ = 0;
        continue;
      }
      if (errno == EIO) {  // the terminal hung up
        out.ended = true;
        return out;
      }
      throw Error("could not read the keys").caused_by(Error::from_errno(errno));
    }
    if (n == 0) {
      out.ended = true;
      return out;
    }
    --unread_;
    if (std::optional<KeyEvent> key = decoder_.push(byte, Clock::now())) {
      out.key = key;
      return out;
    }
  }
}

void Screen::resized() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    curses_library().resize_term(size.ws_row, size.ws_col);
  }
  curses_library().clearok(curses_library().current_window(), TRUE);
  shown_.reset();
}

void Screen::give_back_at_once() noexcept { restore_terminal_now(); }

void Screen::suspend() {
  if (suspended_) return;
  turn_off_unused_modes();
  curses_library().endwin();
  // Once the last frame has gone out; what the user typed meanwhile stays
  // for the editor.
  found.put_back(TCSADRAIN);
  // Meanwhile a stop (Ctrl-Z in the editor) stops this process with the
  // editor, as it would stop any command run from the shell; unless the
  // program was started with stops ignored.
  struct sigaction stop_default{};
  stop_default.sa_handler = ignored_at_entry(SIGTSTP) ? SIG_IGN : SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  ::sigaction(SIGTSTP, &stop_default, &owner_stop_);
  suspended_ = true;
}

void Screen::resume() {
  if (!suspended_) return;
  suspended_ = false;
  ::sigaction(SIGTSTP, &owner_stop_, nullptr);
  const CursesLibrary& curses = curses_library();
  curses.reset_prog_mode();
  turn_off_unused_modes();
  // The cursor keys in the mode the keys are read in, as the screen set
  // them up.
  curses.keypad(curses.standard_window(), TRUE);
  curses.clearok(curses.current_window(), TRUE);
  curses.refresh();
  shown_.reset();
}

void Screen::stop() {
  // Stopped by SIGTSTP at its default action, so that the shell sees the job
  // stopped by it.
  suspend();
  raise_with_default_action(SIGTSTP);
  resume();
}

void Screen::continued() {
  if (suspended_) return;
  const CursesLibrary& curses = curses_library();
  curses.reset_prog_mode();
  turn_off_unused_modes();
  curses.clearok(curses.current_window(), TRUE);
  shown_.reset();
}

}  // namespace morvanta::tui
