#include "live/live_loop.hpp"
#include "live/live_loop_stats.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "client/scope.hpp"
#include "client/server_config.hpp"
#include "json/timestamp.hpp"
#include "platform/background_output.hpp"
#include "platform/editor.hpp"
#include "platform/error.hpp"
#include "platform/fatal_error.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/icu_library.hpp"
#include "platform/loop_thread.hpp"
#include "platform/runtime_executor.hpp"
#include "live/action_ledger.hpp"
#include "live/live_draw.hpp"
#include "live/live_events.hpp"
#include "live/live_keys.hpp"
#include "live/live_signals.hpp"
#include "live/live_tasks.hpp"
#include "live/live_view.hpp"
#include "live/relay_backlog.hpp"
#include "live/resend_draft.hpp"
#include "tui/screen.hpp"

namespace morvanta::live {
namespace {

namespace asio = boost::asio;
using tui::Screen;
using Clock = std::chrono::steady_clock;

// At most one frame per refresh of a 60 Hz screen.
constexpr auto frame_interval = std::chrono::milliseconds(16);

// The most keys taken in one turn: input that never stops (a paste of a
// whole file) leaves the loop its turns for the reports and the signals.
constexpr int keys_per_turn = 4096;

LiveView view_of(const listen::ListenContext& context) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const records::Source& s : context.sources) sources.emplace_back(s.id, s.name);
  std::vector<Url> targets;
  for (const listen::Target& t : context.targets) targets.push_back(t.url);
  return LiveView(scope_label(context.scope), std::move(sources), std::move(targets));
}

// How the view's run ended: as asked (a quit key, SIGINT, the end of the
// reports), or by a signal that ends the process (SIGTERM, SIGHUP, SIGUSR1
// and every other the signal watch answers), which it raises again once the
// terminal is given back.
struct ViewEnd {
  int signal = 0;
  // The relay task's end, when its last report ended the view.
  std::optional<Error> relay_ended;
};

// The notices of an action, told through its ticket, which the task holds
// until it ends.
NoticeSink told_through(ActionLedger::Ticket ticket) {
  return [ticket = std::make_shared<ActionLedger::Ticket>(std::move(ticket))](Notice notice) {
    ticket->tell(std::move(notice));
  };
}

// The user's editor on `text`, reading and writing the terminal the keys
// come from (whatever standard input is), on a description of the
// terminal of its own: blocking, as the shell would give it, and shared
// with nothing that the view's event loop makes non-blocking. The keys'
// own descriptor when no other can be had.
asio::awaitable<std::string> edit_on_terminal(std::string text, int key_fd) {
  const FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  co_return co_await edit_in_editor(std::move(text), terminal.get() >= 0 ? terminal.get() : key_fd);
}

// One run of the view, on the screen's own thread. It waits on one inbox:
// each of its own sources (the keys, the frame timer, the user's editor) is
// watched by a one-shot wait that drops a note into the inbox and is armed
// again once the note has been acted on; the signals are heard on a thread
// of their own (SignalWatch), which drops a note for each; the relay's
// reports wait in a bounded backlog, filled on the relay's thread, which
// drops a note when it stops being empty; and the background tasks post
// their answers into the inbox. So the loop takes one thing at a time, in
// the order things came, and no wait of its own crosses threads. Each kind
// of note has its method (`on`), which says what the turn does next.
//
// While the user's editor has the terminal, the loop goes on taking what
// comes, but draws nothing and reads no key; a quit meanwhile waits for
// the editor to close, and a signal that ends the program ends the editor
// first (the editor's wait is cancelled).
class ViewLoop {
 public:
  ViewLoop(ApiClient client, const listen::ListenContext& context,
           listen::RelayReportReceiver reports, asio::any_io_executor runtime,
           ActionLedger& actions, LiveViewStats* stats)
      : stats_(stats),
        client_(std::move(client)),
        context_(context),
        runtime_(std::move(runtime)),
        actions_(actions),
        view_(view_of(context)),
        forward_(listen::forward_client(asio::make_strand(runtime_))),
        reports_(std::move(reports)) {
    std::tie(to_view_, inbox_) = make_unbounded_channel<LiveMessage>();
    actions_.view_started(to_view_);
  }
  // What the actions tell from now on is not the view's; nor is what they
  // told that it has not taken.
  ~ViewLoop() { actions_.view_ended(inbox_); }
  ViewLoop(const ViewLoop&) = delete;
  ViewLoop& operator=(const ViewLoop&) = delete;

  asio::awaitable<ViewEnd> run() {
    ui_ = co_await asio::this_coro::executor;
    // Every signal the view answers is heard on the watch's thread, which
    // never blocks, and acted on here; the handlers are in place before the
    // screen takes the terminal, so that the terminal library installs none
    // of its own (its stop handler would draw on whichever thread took the
    // signal). The watch outlives the screen: a terminal that takes no
    // output cannot hold up an end by signal, even while the screen lets
    // the terminal go.
    // ICU measures the text: loaded before the terminal is taken, so that a
    // failure is told on the terminal as found.
    icu_library();
    SignalWatch signals([to_view = to_view_](int signal) { to_view.send(Signalled{signal}); });
    signals_ = &signals;
    Screen screen;
    screen_ = &screen;
    Watches watches(ui_, screen.key_fd());
    watches_ = &watches;

    watch_keys();
    reports_.deliver_to(
        [to_view = to_view_, &backlog = backlog_](listen::RelayReport report) {
          if (backlog.add(std::move(report))) to_view.send(ReportsWaiting{});
        },
        [to_view = to_view_] { to_view.send(ReportsClosed{}); });
    co_await follow_up();
    for (;;) {
      draw_or_schedule();
      std::optional<LiveMessage> message = inbox_.try_receive();
      if (!message) {
        co_await inbox_.async_wait(asio::use_awaitable);
        continue;
      }
      if (stats_ != nullptr) ++stats_->turns;
      const Asked asked = std::visit([this](auto& note) -> Asked { return on(note); }, *message);
      Then then = Then::idle;
      if (const Then* now = std::get_if<Then>(&asked)) {
        then = *now;
      } else {
        then = co_await read_keys();
      }
      dirty_ = dirty_ || then != Then::idle;
      switch (then) {
        case Then::idle:
        case Then::draw: break;
        case Then::follow_up: co_await follow_up(); break;
        case Then::quit:
          if (std::optional<ViewEnd> end = quit()) {
            // The terminal is given back next, which a terminal that takes
            // no output would hold up.
            if (!end->relay_ended) signals_->quitting();
            co_return std::move(*end);
          }
          break;
      }
    }
  }

 private:
  // What the loop does once a note has been acted on; `idle`: nothing
  // changed that shows.
  enum class Then { idle, draw, follow_up, quit };
  // A note asks for the keys to be read (read_keys, which may hand the
  // terminal to the editor and so waits), or for what Then says.
  struct ReadKeys {};
  using Asked = std::variant<Then, ReadKeys>;

  // The waits of the loop's own sources. Whatever way the loop ends, no
  // wait of its own is left behind.
  struct Watches {
    // The first of them on the screen's loop opens its descriptors (epoll's).
    Watches(const asio::any_io_executor& ui, int key_fd) try
        : keys(ui, duplicate(key_fd)), frame_timer(ui), key_timer(ui) {
    } catch (const boost::system::system_error&) {
      throw Error::from_exception(std::current_exception()).context("could not read the keys");
    }
    ~Watches() {
      boost::system::error_code ignored;
      keys.cancel(ignored);
      frame_timer.cancel();
      key_timer.cancel();
    }
    Watches(const Watches&) = delete;
    Watches& operator=(const Watches&) = delete;

    asio::posix::stream_descriptor keys;
    asio::steady_timer frame_timer;
    // Asks for the keys again once the screen's wait for the rest of a key
    // is over.
    asio::steady_timer key_timer;
  };

  // The loop's own copy of the screen's key descriptor, which the event
  // loop makes non-blocking: a description of the screen's own, shared
  // with nobody else.
  static int duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw Error("could not read the keys").caused_by(Error::from_errno(errno));
    return copy;
  }

  // A frame when one is due and allowed, else the frame timer armed for it;
  // nothing while the editor has the terminal.
  void draw_or_schedule() {
    if (lent_ || !dirty_) return;
    if (Clock::now() >= next_frame_) {
      paint();
      dirty_ = false;
      next_frame_ = Clock::now() + frame_interval;
    } else if (!frame_armed_) {
      watches_->frame_timer.expires_at(next_frame_);
      watches_->frame_timer.async_wait([to_view = to_view_](boost::system::error_code ec) {
        if (!ec) to_view.send(FrameDue{});
      });
      frame_armed_ = true;
    }
  }

  // One wait at a time, however many ask for it.
  void watch_keys() {
    if (keys_watched_) return;
    keys_watched_ = true;
    watches_->keys.async_wait(asio::posix::descriptor_base::wait_read,
                              [to_view = to_view_](boost::system::error_code ec) {
                                if (!ec) to_view.send(KeysReady{});
                              });
  }

  Then on(FrameDue) {
    frame_armed_ = false;
    return Then::idle;
  }

  ReadKeys on(KeysReady) {
    keys_watched_ = false;
    return {};
  }

  ReadKeys on(KeyWaitOver) { return {}; }

  Then on(Signalled signal) {
    switch (signal.number) {
      // While the editor has the terminal, the screen is set up afresh at
      // its size when the editor closes.
      case SIGWINCH:
        if (!lent_) screen_->resized();
        return Then::draw;
      case SIGTSTP:
        if (!lent_) screen_->stop();
        return Then::draw;
      case SIGCONT: screen_->continued(); return Then::draw;
      case SIGINT:
        // Ctrl-C while the editor has the terminal is the editor's (one
        // typed as the terminal was handed over reaches this process too).
        if (lent_) {
          signals_->stand_down();
          return Then::draw;
        }
        signals_->heard();
        return Then::quit;
      default:
        signals_->heard();
        end_.signal = signal.number;
        return Then::quit;
    }
  }

  Then on(ReportsWaiting) {
    RelayBacklogBatch batch = backlog_.take();
    if (stats_ != nullptr) stats_->reports += batch.reports;
    const bool ended = batch.ended.has_value();
    if (ended) end_.relay_ended = std::move(batch.ended->error);
    apply_relay_batch(view_, std::move(batch));
    return ended ? Then::quit : Then::follow_up;
  }

  Then on(ReportsClosed) { return Then::quit; }

  Then on(EditorClosed& closed) {
    editor_closed(std::move(closed));
    if (pending_end_) {
      end_ = std::move(*pending_end_);
      return Then::quit;
    }
    if (keys_open_) watch_keys();
    return Then::follow_up;
  }

  Then on(Notice& notice) {
    view_.notice = std::move(notice.text);
    return Then::follow_up;
  }

  Then on(LoadedPage& page) {
    view_.apply_page(page.request, std::move(page.result));
    return Then::follow_up;
  }

  Then on(LocalSendResult& sent) {
    apply_local_send(view_, std::move(sent));
    return Then::follow_up;
  }

  Then on(LoadedEvent& loaded) {
    apply_loaded_event(view_, std::move(loaded));
    return Then::follow_up;
  }

  // The end the turn asked for (end_), unless the editor has the terminal:
  // then it closes first, and a signal that ends the program ends it now.
  std::optional<ViewEnd> quit() {
    ViewEnd end = std::exchange(end_, ViewEnd{});
    if (!lent_) return end;
    if (!pending_end_ || end.signal != 0) pending_end_ = std::move(end);
    if (pending_end_->signal != 0) editor_cancel_.emit(asio::cancellation_type::terminal);
    return std::nullopt;
  }

  // Every key there is, one at a time, then the list filtered and the
  // frame drawn once. A key that hands the terminal to the user's editor
  // is the last one read: what was typed after it is the editor's, and
  // stays in the terminal for it. Then::quit for a quit key, Then::idle
  // when no key came (the rest of one may be on its way).
  asio::awaitable<Then> read_keys() {
    bool any = false;
    for (int taken = 0; taken < keys_per_turn; ++taken) {
      const Screen::KeyRead read = screen_->next_key();
      if (read.ended) keys_open_ = false;
      if (!read.key) {
        if (read.again_at) {
          watches_->key_timer.expires_at(*read.again_at);
          watches_->key_timer.async_wait([to_view = to_view_](boost::system::error_code ec) {
            if (!ec) to_view.send(KeyWaitOver{});
          });
        }
        break;
      }
      any = true;
      view_.notice.reset();
      apply_key(view_, *read.key);
      if (view_.quit) co_return Then::quit;
      if (view_.pending) {
        const bool hands_over = std::holds_alternative<EditAndResend>(*view_.pending);
        co_await follow_up();
        if (hands_over) break;
      }
    }
    if (any) {
      settle_keys(view_);
      co_await follow_up();
    }
    // While the editor has the terminal, its keys are its own.
    if (keys_open_ && !lent_) watch_keys();
    co_return any ? Then::draw : Then::idle;
  }

  void paint() {
    const auto start = Clock::now();
    Buffer buffer(screen_->size());
    draw(buffer, view_, json::Timestamp::now());
    screen_->show(buffer);
    if (stats_ != nullptr) {
      ++stats_->frames;
      stats_->drawing_us += static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    }
  }

  std::string event_path(std::string_view id, std::string_view tail = "") const {
    return scoped_path(context_.scope, fmt::format("/events/{}{}", path_segment(id), tail));
  }

  template <class Task>
  void spawn(Task task) {
    asio::co_spawn(runtime_, std::move(task), failure_is_fatal);
  }

  // The steps that follow every event: the pending action, the details of
  // the selected event, the next page of stored events.
  asio::awaitable<void> follow_up() {
    if (view_.pending) {
      LiveAction action = std::move(*view_.pending);
      view_.pending.reset();
      co_await carry_out(std::move(action));
    }
    if (std::optional<std::string> id = view_.event_to_load()) {
      view_.details[*id] = DetailLoading{};
      spawn(load_event_task(client_, event_path(*id), to_view_, *id));
    }
    if (std::optional<PageRequest> request = view_.next_page_request()) {
      spawn(load_event_page_task(client_, to_view_, scoped_path(context_.scope, "/events"),
                                 std::move(*request)));
    }
  }

  asio::awaitable<void> carry_out(LiveAction action) {
    static constexpr std::string_view not_loaded = "Wait for the event to load, then try again.";
    if (auto* replay = std::get_if<ReplayEvent>(&action)) {
      view_.notice = fmt::format("Replaying {}...", replay->event_id);
      spawn(replay_action_task(client_, event_path(replay->event_id, "/replays"),
                               records::NewReplay{context_.destination.id, std::nullopt},
                               replay->event_id,
                               told_through(actions_.start(ActionLedger::Kind::replay))));
      co_return;
    }
    if (auto* send = std::get_if<SendToTarget>(&action)) {
      std::optional<ResendDraft> draft = draft_for(view_, send->event_id);
      if (!draft || send->target_index >= view_.targets.size()) {
        view_.notice = std::string(not_loaded);
        co_return;
      }
      const Url& target = view_.targets[send->target_index];
      view_.notice = fmt::format("Sending {} to {}...", send->event_id, fmt_trimmed_url(target));
      spawn(send_to_target_task(forward_, to_view_, target, std::move(draft->request),
                                send->event_id));
      co_return;
    }
    const auto& edit = std::get<EditAndResend>(action);
    std::optional<ResendDraft> draft = draft_for(view_, edit.event_id);
    if (!draft) {
      view_.notice = std::string(not_loaded);
      co_return;
    }
    lend_to_editor(edit.event_id, std::move(*draft));
  }

  // Gives the terminal to the user's editor on the draft's body and goes
  // on: the editor reads the terminal the keys come from (whatever standard
  // input is), and its end comes as a note (EditorClosed).
  void lend_to_editor(std::string event_id, ResendDraft draft) {
    screen_->suspend();
    lent_ = true;
    std::string text = std::move(draft.body_text);
    editing_.emplace(Editing{std::move(event_id), std::move(draft)});
    asio::co_spawn(ui_, edit_on_terminal(std::move(text), screen_->key_fd()),
                   asio::bind_cancellation_slot(
                       editor_cancel_.slot(),
                       [to_view = to_view_](std::exception_ptr failure, std::string edited) {
                         to_view.send(EditorClosed{std::move(failure), std::move(edited)});
                       }));
  }

  // The editor has closed: the terminal is taken again (unless the view is
  // ending by a signal, which cancelled the editor), and the edited text is
  // resent, or the notice says why not.
  void editor_closed(EditorClosed closed) {
    lent_ = false;
    Editing editing = std::move(*editing_);
    editing_.reset();
    if (pending_end_ && pending_end_->signal != 0) return;  // cancelled: the end is at hand
    screen_->resume();
    screen_->resized();
    if (closed.failure) {
      try {
        std::rethrow_exception(closed.failure);
      } catch (const Error& error) {
        view_.notice = fmt::format("Not resent: {}", error.what());
      }
      return;
    }
    view_.notice = fmt::format("Resending {}...", editing.event_id);
    records::NewTestEvent body{std::move(closed.text), editing.draft.method,
                               std::move(editing.draft.headers), true};
    spawn(resend_action_task(client_, event_path(editing.event_id, "/resend"), std::move(body),
                             editing.event_id,
                             told_through(actions_.start(ActionLedger::Kind::resend))));
  }

  struct Editing {
    std::string event_id;
    ResendDraft draft;
  };

  LiveViewStats* stats_;
  ApiClient client_;
  const listen::ListenContext& context_;
  asio::any_io_executor runtime_;
  ActionLedger& actions_;
  LiveView view_;
  ToView to_view_;
  UnboundedReceiver<LiveMessage> inbox_;
  listen::ForwardClient forward_;
  RelayBacklog backlog_;
  // Declared after the inbox and the backlog and dropped before them: once
  // the receiver is gone, the relay's thread no longer hands reports over.
  listen::RelayReportReceiver reports_;
  asio::any_io_executor ui_;
  // Made by run(), for as long as it runs.
  SignalWatch* signals_ = nullptr;
  Screen* screen_ = nullptr;
  Watches* watches_ = nullptr;
  bool keys_open_ = true;
  bool keys_watched_ = false;
  bool frame_armed_ = false;
  bool dirty_ = true;
  Clock::time_point next_frame_ = Clock::now();
  // The end that the turn's note asks for (see quit).
  ViewEnd end_;
  // While the user's editor has the terminal: what it edits, and the end
  // of the view asked for meanwhile.
  bool lent_ = false;
  std::optional<Editing> editing_;
  std::optional<ViewEnd> pending_end_;
  asio::cancellation_signal editor_cancel_;
};

// The terminal is the shell's again. A replay or a resend the user asked
// for still goes out, within its own time limit, before the command ends
// and the runtime with it. Standard error says what is waited for, and
// each failure that the view did not show, in the view's words.
asio::awaitable<void> wait_for_actions(ActionLedger& actions) {
  std::optional<BackgroundOutput> err;
  const auto say = [&err](std::string line) {
    if (!err) err.emplace([](const std::optional<Error>&) {});
    err->write(StdStream::err, std::move(line));
  };
  if (const std::string waiting = actions.in_flight(); !waiting.empty()) {
    say(fmt::format("Waiting for {}\u2026\n", waiting));
  }
  while (std::optional<Notice> failure = co_await actions.failures().receive()) {
    say(std::move(failure->text) + "\n");
  }
}

// Gives the relay task's end when that is what ended the view.
asio::awaitable<std::optional<Error>> run_view(ApiClient client,
                                               const listen::ListenContext& context,
                                               listen::RelayReportReceiver reports,
                                               asio::any_io_executor runtime,
                                               ActionLedger& actions, LiveViewStats* stats) {
  ViewEnd end;
  {
    ViewLoop loop(std::move(client), context, std::move(reports), std::move(runtime), actions,
                  stats);
    end = co_await loop.run();
  }
  if (end.signal != 0) end_by_signal(end.signal);
  co_return std::move(end.relay_ended);
}

}  // namespace

asio::awaitable<std::optional<Error>> live_view_loop(ApiClient client,
                                                     const listen::ListenContext& context,
                                                     listen::RelayReportReceiver reports) {
  return live_view_loop(std::move(client), context, std::move(reports), nullptr);
}

asio::awaitable<std::optional<Error>> live_view_loop(ApiClient client,
                                                     const listen::ListenContext& context,
                                                     listen::RelayReportReceiver reports,
                                                     LiveViewStats* stats) {
  // The tasks run on the runtime beneath the caller's strand.
  const asio::any_io_executor runtime = runtime_executor(co_await asio::this_coro::executor);
  // The screen's thread: an event loop of its own, stopped and joined when
  // the view has ended.
  ActionLedger actions;
  std::optional<Error> ended;
  {
    LoopThread screen_thread;
    ended = co_await asio::co_spawn(screen_thread.executor(),
                                    run_view(std::move(client), context, std::move(reports),
                                             runtime, actions, stats),
                                    asio::use_awaitable);
  }
  co_await wait_for_actions(actions);
  co_return ended;
}

}  // namespace morvanta::live
