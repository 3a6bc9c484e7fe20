#include "live/live_loop.hpp"
#include "live/live_loop_stats.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "client/scope.hpp"
#include "client/server_config.hpp"
#include "json/timestamp.hpp"
#include "platform/editor.hpp"
#include "platform/error.hpp"
#include "platform/loop_thread.hpp"
#include "platform/overloaded.hpp"
#include "platform/runtime_executor.hpp"
#include "live/live_draw.hpp"
#include "live/live_events.hpp"
#include "live/live_keys.hpp"
#include "live/live_tasks.hpp"
#include "live/live_view.hpp"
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
// reports), or by a signal that ends the process (SIGTERM, SIGHUP), which it
// raises again once the terminal is given back.
struct ViewEnd {
  int signal = 0;
  // The relay task's end, when its last report ended the view.
  std::optional<Error> relay_ended;
};

// One run of the view, on the screen's own thread. It waits on one inbox:
// each of its own sources (the keys, the signals, the frame timer) is
// watched by a one-shot wait that drops a note into the inbox and is armed
// again once the note has been acted on; the relay's reports are handed to
// the inbox on the relay's thread as they are sent, and the background
// tasks post their answers into it. So the loop takes one thing at a time,
// in the order things came, and no wait of its own crosses threads.
class ViewLoop {
 public:
  ViewLoop(ApiClient client, const listen::ListenContext& context,
           listen::RelayReportReceiver reports, asio::any_io_executor runtime,
           LiveViewStats* stats)
      : stats_(stats),
        client_(std::move(client)),
        context_(context),
        runtime_(std::move(runtime)),
        view_(view_of(context)),
        forward_(listen::forward_client(asio::make_strand(runtime_))),
        reports_(std::move(reports)) {
    std::tie(to_view_, inbox_) = make_unbounded_channel<LiveMessage>();
  }

  asio::awaitable<ViewEnd> run() {
    ui_ = co_await asio::this_coro::executor;
    // Every signal the view answers is waited for here, on the view's
    // thread; the handlers are in place before the screen takes the
    // terminal, so that the terminal library installs none of its own (its
    // stop handler would draw on whichever thread took the signal).
    asio::signal_set signals(ui_);
    for (const int signal : {SIGWINCH, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) {
      signals.add(signal);
    }
    Screen screen;
    screen_ = &screen;
    asio::posix::stream_descriptor keys(ui_, duplicate(screen.key_fd()));
    asio::steady_timer frame_timer(ui_);
    // Asks for the keys again once the screen's wait for the rest of a key
    // is over.
    asio::steady_timer key_timer(ui_);

    bool keys_open = true;
    bool keys_watched = false;
    bool frame_armed = false;
    bool dirty = true;
    Clock::time_point next_frame = Clock::now();

    // One wait at a time, however many ask for it.
    const auto watch_keys = [&] {
      if (keys_watched) return;
      keys_watched = true;
      keys.async_wait(asio::posix::descriptor_base::wait_read,
                      [to_view = to_view_](boost::system::error_code ec) {
                        if (!ec) to_view.send(KeysReady{});
                      });
    };
    const auto watch_signals = [&] {
      signals.async_wait([to_view = to_view_](boost::system::error_code ec, int signal) {
        if (!ec) to_view.send(Signalled{signal});
      });
    };
    // Whatever way the loop ends, no wait of its own is left behind.
    struct StopWatches {
      asio::posix::stream_descriptor& keys;
      asio::signal_set& signals;
      asio::steady_timer& timer;
      asio::steady_timer& key_timer;
      ~StopWatches() {
        boost::system::error_code ignored;
        keys.cancel(ignored);
        signals.cancel(ignored);
        timer.cancel();
        key_timer.cancel();
      }
    } stop_watches{keys, signals, frame_timer, key_timer};

    watch_keys();
    watch_signals();
    reports_.deliver_to(
        [to_view = to_view_](listen::RelayReport report) { to_view.send(std::move(report)); },
        [to_view = to_view_] { to_view.send(ReportsClosed{}); });
    co_await follow_up();
    for (;;) {
      if (dirty && Clock::now() >= next_frame) {
        paint();
        dirty = false;
        next_frame = Clock::now() + frame_interval;
      } else if (dirty && !frame_armed) {
        frame_timer.expires_at(next_frame);
        frame_timer.async_wait([to_view = to_view_](boost::system::error_code ec) {
          if (!ec) to_view.send(FrameDue{});
        });
        frame_armed = true;
      }

      std::optional<LiveMessage> message = inbox_.try_receive();
      if (!message) {
        co_await inbox_.async_wait(asio::use_awaitable);
        continue;
      }
      if (stats_ != nullptr) ++stats_->turns;

      // What the loop does once the message has been applied.
      enum class Then { draw, follow_up, read_keys, quit };
      ViewEnd end;
      const Then then = std::visit(
          Overloaded{
              [&](FrameDue) {
                frame_armed = false;
                return Then::draw;
              },
              [&](KeysReady) {
                keys_watched = false;
                return Then::read_keys;
              },
              [&](KeyWaitOver) { return Then::read_keys; },
              [&](Signalled signal) {
                watch_signals();
                switch (signal.number) {
                  case SIGWINCH: screen.resized(); return Then::draw;
                  case SIGTSTP: screen.stop(); return Then::draw;
                  case SIGCONT: screen.continued(); return Then::draw;
                  case SIGINT: return Then::quit;
                  default: end.signal = signal.number; return Then::quit;
                }
              },
              [&](listen::RelayReport& report) {
                if (auto* ended = std::get_if<listen::RelayReport::Ended>(&report.value)) {
                  end.relay_ended = std::move(ended->error);
                  return Then::quit;
                }
                if (stats_ != nullptr) ++stats_->reports;
                apply_relay_report(view_, std::move(report));
                return Then::follow_up;
              },
              [&](ReportsClosed) { return Then::quit; },
              [&](Notice& notice) {
                view_.notice = std::move(notice.text);
                return Then::follow_up;
              },
              [&](LoadedPage& page) {
                view_.apply_page(page.request, std::move(page.result));
                return Then::follow_up;
              },
              [&](LocalSendResult& sent) {
                apply_local_send(view_, std::move(sent));
                return Then::follow_up;
              },
              [&](LoadedEvent& loaded) {
                apply_loaded_event(view_, std::move(loaded));
                return Then::follow_up;
              },
          },
          *message);
      // Only the frame timer's own note changes nothing to draw.
      dirty = dirty || !std::holds_alternative<FrameDue>(*message);
      switch (then) {
        case Then::draw: break;
        case Then::quit: co_return end;
        case Then::follow_up: co_await follow_up(); break;
        case Then::read_keys: {
          // Every key there is, one at a time, then the list filtered and
          // the frame drawn once. A key that hands the terminal to the
          // user's editor is the last one read: what was typed after it is
          // the editor's, and stays in the terminal for it.
          for (int taken = 0; taken < keys_per_turn; ++taken) {
            const Screen::KeyRead read = screen.next_key();
            if (read.ended) keys_open = false;
            if (!read.key) {
              if (read.again_at) {
                key_timer.expires_at(*read.again_at);
                key_timer.async_wait([to_view = to_view_](boost::system::error_code ec) {
                  if (!ec) to_view.send(KeyWaitOver{});
                });
              }
              break;
            }
            view_.notice.reset();
            apply_key(view_, *read.key);
            if (view_.quit) co_return ViewEnd{};
            if (view_.pending) {
              const bool hands_over = std::holds_alternative<EditAndResend>(*view_.pending);
              co_await follow_up();
              if (hands_over) break;
            }
          }
          settle_keys(view_);
          co_await follow_up();
          // While the editor has the terminal, its keys are its own.
          if (keys_open && !screen.lent()) watch_keys();
          break;
        }
      }
    }
  }

 private:
  // The loop's own copy of the screen's key descriptor, which the event
  // loop makes non-blocking: a description of the screen's own, shared
  // with nobody else.
  static int duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw Error("could not read the keys").caused_by(Error::from_errno(errno));
    return copy;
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
    asio::co_spawn(runtime_, std::move(task), asio::detached);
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
                               replay->event_id, to_view_));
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
    screen_->suspend();
    std::optional<std::string> edited;
    std::optional<Error> failure;
    try {
      edited = co_await edit_in_editor(draft->body_text);
    } catch (const Error& error) {
      failure = error;
    }
    screen_->resume();
    if (failure) {
      view_.notice = fmt::format("Not resent: {}", failure->what());
      co_return;
    }
    view_.notice = fmt::format("Resending {}...", edit.event_id);
    records::NewTestEvent body{std::move(*edited), draft->method, std::move(draft->headers), true};
    spawn(resend_action_task(client_, event_path(edit.event_id, "/resend"), std::move(body),
                             edit.event_id, to_view_));
  }

  LiveViewStats* stats_;
  ApiClient client_;
  const listen::ListenContext& context_;
  asio::any_io_executor runtime_;
  LiveView view_;
  ToView to_view_;
  UnboundedReceiver<LiveMessage> inbox_;
  listen::ForwardClient forward_;
  // Declared after the inbox and dropped before it: once the receiver is
  // gone, the relay's thread no longer hands reports to the inbox.
  listen::RelayReportReceiver reports_;
  asio::any_io_executor ui_;
  Screen* screen_ = nullptr;
};

// Ends the process by `signal` as its default action would, the terminal
// having been given back.
[[noreturn]] void end_by_signal(int signal) {
  struct sigaction by_default{};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ::sigaction(signal, &by_default, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

// Gives the relay task's end when that is what ended the view.
asio::awaitable<std::optional<Error>> run_view(ApiClient client,
                                               const listen::ListenContext& context,
                                               listen::RelayReportReceiver reports,
                                               asio::any_io_executor runtime,
                                               LiveViewStats* stats) {
  ViewEnd end;
  {
    ViewLoop loop(std::move(client), context, std::move(reports), std::move(runtime), stats);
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
  LoopThread screen_thread;
  co_return co_await asio::co_spawn(screen_thread.executor(),
                                    run_view(std::move(client), context, std::move(reports),
                                             runtime, stats),
                                    asio::use_awaitable);
}

}  // namespace morvanta::live
