#include "live/live_loop.hpp"
#include "live/live_loop_stats.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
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
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/scope.hpp"
#include "client/server_config.hpp"
#include "json/timestamp.hpp"
#include "platform/editor.hpp"
#include "platform/error.hpp"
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

LiveView view_of(const listen::ListenContext& context) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const records::Source& s : context.sources) sources.emplace_back(s.id, s.name);
  std::vector<Url> targets;
  for (const listen::Target& t : context.targets) targets.push_back(t.url);
  return LiveView(scope_label(context.scope), std::move(sources), std::move(targets));
}

// One run of the view, on the screen's own thread. It waits on one inbox:
// each of its own sources (the keys, the signals, the relay's reports, the
// frame timer) is watched by a one-shot wait that drops a note into the
// inbox and is armed again once the note has been acted on; the background
// tasks post their answers into it. So the loop takes one thing at a time,
// in the order things came.
class ViewLoop {
 public:
  ViewLoop(ApiClient client, const listen::ListenContext& context,
           listen::RelayReportReceiver& reports, asio::any_io_executor runtime,
           LiveViewStats* stats)
      : stats_(stats),
        client_(std::move(client)),
        context_(context),
        reports_(reports),
        runtime_(std::move(runtime)),
        view_(view_of(context)),
        forward_(listen::forward_client(asio::make_strand(runtime_))) {
    std::tie(inbox_, messages_) = make_unbounded_channel<LiveMessage>();
  }

  // The relay task's end, once its last report has ended the view.
  std::optional<Error>& relay_ended() { return relay_ended_; }

  asio::awaitable<void> run() {
    ui_ = co_await asio::this_coro::executor;
    // Resizes and interrupts are told by signal. The watch is set before
    // the screen takes the terminal, so that the terminal library leaves
    // both signals to it: Ctrl-C outside raw mode (the keys do not come from
    // the terminal, the editor runs, or `kill -INT`) ends the view as q does.
    asio::signal_set signals(ui_, SIGWINCH, SIGINT);
    Screen screen;
    screen_ = &screen;
    asio::posix::stream_descriptor keys(ui_, duplicate(Screen::input_fd));
    asio::steady_timer frame_timer(ui_);
    asio::cancellation_signal stop_reports;

    bool keys_open = true;
    bool frame_armed = false;
    bool dirty = true;
    Clock::time_point next_frame = Clock::now();

    const auto watch_keys = [&] {
      keys.async_wait(asio::posix::descriptor_base::wait_read,
                      [inbox = inbox_](boost::system::error_code ec) {
                        if (!ec) inbox.send(KeysReady{});
                      });
    };
    const auto watch_signals = [&] {
      signals.async_wait([inbox = inbox_](boost::system::error_code ec, int signal) {
        if (ec) return;
        if (signal == SIGINT) {
          inbox.send(Interrupted{});
        } else {
          inbox.send(Resized{});
        }
      });
    };
    const auto watch_reports = [&] {
      reports_.async_wait(asio::bind_cancellation_slot(
          stop_reports.slot(), asio::bind_executor(ui_, [inbox = inbox_](boost::system::error_code ec) {
            if (!ec) inbox.send(ReportsReady{});
          })));
    };
    // Whatever way the loop ends, no wait of its own is left behind.
    struct StopWatches {
      asio::posix::stream_descriptor& keys;
      asio::signal_set& signals;
      asio::steady_timer& timer;
      asio::cancellation_signal& reports;
      ~StopWatches() {
        boost::system::error_code ignored;
        keys.cancel(ignored);
        signals.cancel(ignored);
        timer.cancel();
        reports.emit(asio::cancellation_type::terminal);
      }
    } stop_watches{keys, signals, frame_timer, stop_reports};

    watch_keys();
    watch_signals();
    watch_reports();
    co_await follow_up();
    for (;;) {
      if (dirty && Clock::now() >= next_frame) {
        paint();
        dirty = false;
        next_frame = Clock::now() + frame_interval;
      } else if (dirty && !frame_armed) {
        frame_timer.expires_at(next_frame);
        frame_timer.async_wait([inbox = inbox_](boost::system::error_code ec) {
          if (!ec) inbox.send(FrameDue{});
        });
        frame_armed = true;
      }

      std::optional<LiveMessage> message = messages_.try_receive();
      if (!message) {
        co_await messages_.async_wait(asio::use_awaitable);
        continue;
      }
      if (stats_ != nullptr) ++stats_->turns;

      // What the message changed is drawn, unless it is only the frame
      // timer's note.
      dirty = dirty || !std::holds_alternative<FrameDue>(*message);
      if (std::holds_alternative<FrameDue>(*message)) {
        frame_armed = false;
      } else if (std::holds_alternative<KeysReady>(*message)) {
        const Screen::Keys typed = screen.read_keys();
        keys_open = !typed.ended;
        for (const KeyEvent& key : typed.keys) {
          view_.notice.reset();
          handle_key(view_, key);
          co_await follow_up();
          if (view_.quit) co_return;
        }
        if (keys_open) watch_keys();
      } else if (std::holds_alternative<Resized>(*message)) {
        screen.resized();
        watch_signals();
      } else if (std::holds_alternative<Interrupted>(*message)) {
        co_return;
      } else if (std::holds_alternative<ReportsReady>(*message)) {
        std::optional<listen::RelayReport> report = reports_.try_receive();
        if (!report && reports_.closed()) co_return;
        if (report) {
          if (auto* ended = std::get_if<listen::RelayReport::Ended>(&report->value)) {
            relay_ended_ = std::move(ended->error);
            co_return;
          }
          if (stats_ != nullptr) ++stats_->reports;
          apply_relay_report(view_, std::move(*report));
          co_await follow_up();
        }
        watch_reports();
      } else if (auto* notice = std::get_if<Notice>(&*message)) {
        view_.notice = std::move(notice->text);
        co_await follow_up();
      } else if (auto* page = std::get_if<LoadedPage>(&*message)) {
        view_.apply_page(page->request, std::move(page->result));
        co_await follow_up();
      } else if (auto* sent = std::get_if<LocalSendResult>(&*message)) {
        apply_local_send(view_, std::move(*sent));
        co_await follow_up();
      } else if (auto* loaded = std::get_if<LoadedEvent>(&*message)) {
        apply_loaded_event(view_, std::move(*loaded));
        co_await follow_up();
      }
    }
  }

 private:
  static int duplicate(int fd) {
    const int copy = ::dup(fd);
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
      spawn(load_event_task(client_, event_path(*id), inbox_, *id));
    }
    if (std::optional<PageRequest> request = view_.next_page_request()) {
      spawn(load_event_page_task(client_, inbox_, scoped_path(context_.scope, "/events"),
                                 std::move(*request)));
    }
  }

  asio::awaitable<void> carry_out(LiveAction action) {
    static constexpr std::string_view not_loaded = "Wait for the event to load, then try again.";
    if (auto* replay = std::get_if<ReplayEvent>(&action)) {
      view_.notice = fmt::format("Replaying {}...", replay->event_id);
      spawn(replay_action_task(client_, event_path(replay->event_id, "/replays"),
                               records::NewReplay{context_.destination.id, std::nullopt},
                               replay->event_id, inbox_));
      co_return;
    }
    if (auto* send = std::get_if<SendToTarget>(&action)) {
      std::optional<ResendDraft> draft = draft_for(view_, send->event_id);
      if (!draft || send->target_index >= view_.targets.size()) {
        view_.notice = std::string(not_loaded);
        co_return;
      }
      const Url& target = view_.targets[send->target_index];
      view_.notice = fmt::format("Sending {} to {}...", send->event_id, trim_url(target));
      spawn(send_to_target_task(forward_, inbox_, target, std::move(draft->request),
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
                             edit.event_id, inbox_));
  }

  LiveViewStats* stats_;
  ApiClient client_;
  const listen::ListenContext& context_;
  listen::RelayReportReceiver& reports_;
  asio::any_io_executor runtime_;
  LiveView view_;
  LiveInbox inbox_;
  UnboundedReceiver<LiveMessage> messages_;
  listen::ForwardClient forward_;
  asio::any_io_executor ui_;
  Screen* screen_ = nullptr;
  std::optional<Error> relay_ended_;
};

asio::awaitable<std::optional<Error>> run_view(ApiClient client,
                                               const listen::ListenContext& context,
                                               listen::RelayReportReceiver& reports,
                                               asio::any_io_executor runtime,
                                               LiveViewStats* stats) {
  ViewLoop loop(std::move(client), context, reports, std::move(runtime), stats);
  co_await loop.run();
  co_return std::move(loop.relay_ended());
}

// The screen's thread: an event loop of its own, stopped and joined when
// this goes.
class ScreenThread {
 public:
  ScreenThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~ScreenThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  ScreenThread(const ScreenThread&) = delete;
  ScreenThread& operator=(const ScreenThread&) = delete;

  asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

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
  ScreenThread screen_thread;
  co_return co_await asio::co_spawn(screen_thread.executor(),
                          run_view(std::move(client), context, reports, runtime, stats),
                          asio::use_awaitable);
}

}  // namespace morvanta::live
