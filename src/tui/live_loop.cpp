/*
 * Runs the live view on a thread of its own while its requests run on the caller's executor.
 * live_view_loop() starts that thread and waits for ViewLoop::run(), which paints when a frame is
 * due, sleeps until something happens, then reads the keys and the channels. Tasks report back
 * through those channels, and run() applies the results, so the loop's changes to the view stay on
 * one thread. After each change follow_up() starts the work the view now asks for. The loop ends
 * when the user quits or the relay's reports are closed and used up.
 */
#include "tui/live_loop.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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
#include "tui/live_draw.hpp"
#include "tui/live_events.hpp"
#include "tui/live_keys.hpp"
#include "tui/live_tasks.hpp"
#include "tui/live_view.hpp"
#include "tui/resend_draft.hpp"
#include "tui/screen.hpp"

namespace morvanta::tui {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// At most one frame per refresh of a 60 Hz screen.
constexpr auto frame_interval = std::chrono::milliseconds(16);
// Reports taken in one turn before the keys are read again: at most so
// many, and for at most so long.
constexpr std::size_t reports_per_turn = 256;
constexpr auto report_time = std::chrono::milliseconds(8);

LiveView view_of(const listen::ListenContext& context) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const records::Source& s : context.sources) sources.emplace_back(s.id, s.name);
  std::vector<Url> targets;
  for (const listen::Target& t : context.targets) targets.push_back(t.url);
  return LiveView(scope_label(context.scope), std::move(sources), std::move(targets));
}

// Both ends are kept for the life of the loop: the sender is handed to tasks, the receiver is read
// in run().
template <class T>
struct Channel {
  Channel() { std::tie(sender, receiver) = make_unbounded_channel<T>(); }
  UnboundedSender<T> sender;
  UnboundedReceiver<T> receiver;
};

// One run of the view, on the screen's own thread.
class ViewLoop {
 public:
  // `context` and `reports` are held by reference and must outlive the loop. `forward_` is built
  // from the member `runtime_`, since the parameter has been moved from by then, so `runtime_`
  // must stay declared before it.
  ViewLoop(ApiClient client, const listen::ListenContext& context,
           listen::RelayEventReceiver& reports, asio::any_io_executor runtime,
           LiveViewStats* stats)
      : stats_(stats),
        client_(std::move(client)),
        context_(context),
        reports_(reports),
        runtime_(std::move(runtime)),
        view_(view_of(context)),
        forward_(listen::forward_client(asio::make_strand(runtime_))) {}

  asio::awaitable<void> run() {
    const asio::any_io_executor ui = co_await asio::this_coro::executor;
    // Resizes are told by signal, before the screen would claim it.
    asio::signal_set winch(ui, SIGWINCH);
    Screen screen;
    // paint() and carry_out() reach the screen through this pointer, which is good only while
    // run() is active.
    screen_ = &screen;
    // The stream descriptor closes what it is given, so it gets a duplicate and the input itself
    // stays open.
    asio::posix::stream_descriptor keys(ui, duplicate(Screen::input_fd));
    asio::steady_timer frame_timer(ui);
    bool keys_open = true;

    // Starts whatever the view wants from the outset, before any key or report has arrived.
    co_await follow_up();
    bool dirty = true;
    Clock::time_point next_frame = Clock::now();
    for (;;) {
      // Changes that come within 16 ms of the last frame share the next one: two of them, at 3 and
      // 9 ms, cost a single paint.
      if (dirty && Clock::now() >= next_frame) {
        paint();
        dirty = false;
        next_frame = Clock::now() + frame_interval;
      }
      // With nothing to draw the timer is set to the end of time, so an idle view is not woken by
      // it.
      frame_timer.expires_at(dirty ? next_frame : Clock::time_point::max());

      // The result tells only whether it was a resize. Everything else is polled below on each
      // turn, whatever ended the wait.
      if (co_await wake(keys_open ? &keys : nullptr, winch, frame_timer)) {
        screen.resized();
        dirty = true;
      }
      if (stats_ != nullptr) ++stats_->turns;

      if (keys_open) {
        const Screen::Keys typed = screen.read_keys();
        keys_open = !typed.ended;
        for (const KeyEvent& key : typed.keys) {
          // Cleared before the key is handled, so that a notice brought about by this very key
          // stays up.
          view_.notice.reset();
          handle_key(view_, key);
          // Runs after each key and not once for the batch, because `pending` holds a single
          // action that a later key could overwrite.
          co_await follow_up();
          dirty = true;
          if (view_.quit) co_return;
        }
      }
      const Clock::time_point reports_start = Clock::now();
      // When a limit is reached, the remaining reports stay queued for the next turn, after a due
      // frame and the keys have had their chance.
      for (std::size_t n = 0; n < reports_per_turn && Clock::now() - reports_start < report_time;
           ++n) {
        std::optional<listen::RelayEvent> report = reports_.try_receive();
        if (!report) {
          // Asked only once the channel is found empty, so reports still queued at closing are
          // applied before the view ends.
          if (reports_.closed()) co_return;
          break;
        }
        if (stats_ != nullptr) ++stats_->reports;
        apply_relay_event(view_, std::move(*report));
        co_await follow_up();
        dirty = true;
      }
      while (std::optional<LoadedPage> page = pages_.receiver.try_receive()) {
        view_.apply_page(page->request, std::move(page->result));
        co_await follow_up();
        dirty = true;
      }
      // Notices queued together overwrite one another without a paint in between, so the last one
      // is what shows.
      while (std::optional<std::string> notice = notices_.receiver.try_receive()) {
        view_.notice = std::move(*notice);
        co_await follow_up();
        dirty = true;
      }
      while (std::optional<LocalSendResult> sent = sends_.receiver.try_receive()) {
        apply_local_send(view_, std::move(*sent));
        co_await follow_up();
        dirty = true;
      }
      while (std::optional<LoadedEvent> loaded = loaded_.receiver.try_receive()) {
        apply_loaded_event(view_, std::move(*loaded));
        co_await follow_up();
        dirty = true;
      }
    }
  }

 private:
  // Waits until a key, a report, a task's message, a resize or the frame
  // timer is there; true for a resize. Without `keys` (the terminal has
  // hung up) keys are not waited for.
  asio::awaitable<bool> wake(asio::posix::stream_descriptor* keys, asio::signal_set& winch,
                             asio::steady_timer& frame_timer) {
    using namespace asio::experimental::awaitable_operators;
    auto key = [](asio::posix::stream_descriptor* keys) -> asio::awaitable<void> {
      // A terminal that has hung up would count as readable again and again and make the loop
      // spin. A timer that does not expire takes the place of that wait.
      if (keys == nullptr) {
        asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
      } else {
        co_await keys->async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
      }
    };
    auto resize = [](asio::signal_set& winch) -> asio::awaitable<bool> {
      co_await winch.async_wait(asio::use_awaitable);
      co_return true;
    };
    auto timer = [](asio::steady_timer& t) -> asio::awaitable<bool> {
      co_await t.async_wait(asio::use_awaitable);
      co_return false;
    };
    auto messages = [this]() -> asio::awaitable<bool> {
      co_await (reports_.async_wait() || pages_.receiver.async_wait() ||
                notices_.receiver.async_wait() || sends_.receiver.async_wait() ||
                loaded_.receiver.async_wait());
      co_return false;
    };
    auto keys_then = [&]() -> asio::awaitable<bool> {
      co_await key(keys);
      co_return false;
    };
    // The first wait to finish cancels the others. The variant's index follows the order of the
    // operands, so 2 stands for the resize and has to change if they are reordered.
    const std::variant<bool, bool, bool, bool> woken =
        co_await (keys_then() || messages() || resize(winch) || timer(frame_timer));
    co_return woken.index() == 2;
  }

  static int duplicate(int fd) {
    const int copy = ::dup(fd);
    if (copy < 0) throw Error("could not read the keys").caused_by(Error::from_errno(errno));
    return copy;
  }

  // Each frame gets a new buffer of the screen's current size. The time counted covers both
  // filling it and showing it.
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

  // Only the id goes through path_segment(); `tail` is added as it stands and brings its own
  // slash, as in "/replays".
  std::string event_path(std::string_view id, std::string_view tail = "") const {
    return scoped_path(context_.scope, fmt::format("/events/{}{}", path_segment(id), tail));
  }

  // Nobody waits for the task, and asio::detached drops an exception that leaves it, so both
  // results and failures have to come back through a channel. Running on `runtime_` keeps slow
  // requests from holding up the screen.
  template <class Task>
  void spawn(Task task) {
    asio::co_spawn(runtime_, std::move(task), asio::detached);
  }

  // The steps that follow every event: the pending action, the details of
  // the selected event, the next page of stored events.
  asio::awaitable<void> follow_up() {
    if (view_.pending) {
      LiveAction action = std::move(*view_.pending);
      // Moving the action out leaves the optional engaged, so without the reset the same action
      // would be carried out again at the next call.
      view_.pending.reset();
      co_await carry_out(std::move(action));
    }
    if (std::optional<std::string> id = view_.event_to_load()) {
      // The entry goes in before the task starts, so the view can tell that this event is already
      // on its way.
      view_.details[*id] = DetailLoading{};
      spawn(load_event_task(client_, event_path(*id), loaded_.sender, *id));
    }
    if (std::optional<PageRequest> request = view_.next_page_request()) {
      spawn(load_event_page_task(client_, pages_.sender, scoped_path(context_.scope, "/events"),
                                 std::move(*request)));
    }
  }

  // A replay or a send starts a task and returns. An edit is awaited right here inside run(), so
  // no key is read and no frame drawn until the editor is done.
  asio::awaitable<void> carry_out(LiveAction action) {
    static constexpr std::string_view not_loaded = "Wait for the event to load, then try again.";
    if (auto* replay = std::get_if<ReplayEvent>(&action)) {
      view_.notice = fmt::format("Replaying {}...", replay->event_id);
      spawn(replay_action_task(client_, event_path(replay->event_id, "/replays"),
                               records::NewReplay{context_.destination.id, std::nullopt},
                               replay->event_id, notices_.sender));
      co_return;
    }
    if (auto* send = std::get_if<SendToTarget>(&action)) {
      std::optional<ResendDraft> draft = draft_for(view_, send->event_id);
      // An index past the targets is turned away here, ahead of the lookup below, and gets the
      // same notice as a missing draft.
      if (!draft || send->target_index >= view_.targets.size()) {
        view_.notice = std::string(not_loaded);
        co_return;
      }
      const Url& target = view_.targets[send->target_index];
      view_.notice = fmt::format("Sending {} to {}...", send->event_id, trim_url(target));
      spawn(send_to_target_task(forward_, sends_.sender, target, std::move(draft->request),
                                send->event_id));
      co_return;
    }
    const auto& edit = std::get<EditAndResend>(action);
    std::optional<ResendDraft> draft = draft_for(view_, edit.event_id);
    if (!draft) {
      view_.notice = std::string(not_loaded);
      co_return;
    }
    // The editor needs the terminal to itself. An Error from it is kept instead of handled in the
    // catch block, so that resume() comes first and the notice lands on a restored screen.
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
    // Only the body comes from the editor; method and headers go out as the draft has them.
    records::NewTestEvent body{std::move(*edited), draft->method, std::move(draft->headers), true};
    spawn(resend_action_task(client_, event_path(edit.event_id, "/resend"), std::move(body),
                             edit.event_id, notices_.sender));
  }

  LiveViewStats* stats_;
  ApiClient client_;
  const listen::ListenContext& context_;
  listen::RelayEventReceiver& reports_;
  asio::any_io_executor runtime_;
  LiveView view_;
  Channel<LoadedEvent> loaded_;
  Channel<LoadedPage> pages_;
  Channel<LocalSendResult> sends_;
  Channel<std::string> notices_;
  listen::ForwardClient forward_;
  Screen* screen_ = nullptr;
};

// Keeps the loop object in this coroutine's frame, so it is built and used on the screen's thread
// and its members outlast run().
asio::awaitable<void> run_view(ApiClient client, const listen::ListenContext& context,
                               listen::RelayEventReceiver& reports, asio::any_io_executor runtime,
                               LiveViewStats* stats) {
  ViewLoop loop(std::move(client), context, reports, std::move(runtime), stats);
  co_await loop.run();
}

// The screen's thread: an event loop of its own, stopped and joined when
// this goes.
class ScreenThread {
 public:
  // The work guard keeps io_.run() from returning before the first coroutine is posted. Members
  // are built in the order they are declared, so `thread_` has to stay last: it uses `io_` at
  // once.
  ScreenThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~ScreenThread() {
    work_.reset();
    // Makes run() return even with waits outstanding. The join must follow, as destroying a
    // joinable std::thread ends the program.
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

// Not a coroutine itself: it passes on the awaitable of the overload below, where null turns the
// counting off.
asio::awaitable<void> live_view_loop(ApiClient client, const listen::ListenContext& context,
                                     listen::RelayEventReceiver events) {
  return live_view_loop(std::move(client), context, std::move(events), nullptr);
}

asio::awaitable<void> live_view_loop(ApiClient client, const listen::ListenContext& context,
                                     listen::RelayEventReceiver events, LiveViewStats* stats) {
  // Taken before the view starts, so that its tasks run where the caller runs and not on the
  // screen's thread.
  const asio::any_io_executor runtime = co_await asio::this_coro::executor;
  ScreenThread screen_thread;
  // The other thread uses `events` from this frame and the caller's `context` by reference, which
  // holds because this coroutine waits for the view to finish. An exception that ends the view is
  // rethrown here.
  co_await asio::co_spawn(screen_thread.executor(),
                          run_view(std::move(client), context, events, runtime, stats),
                          asio::use_awaitable);
}

}  // namespace morvanta::tui
