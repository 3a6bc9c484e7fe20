#include "commands/listen.hpp"

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/authed_client.hpp"
#include "client/instant_store.hpp"
#include "client/project_file.hpp"
#include "commands/listen_lines.hpp"
#include "listen/instant.hpp"
#include "listen/relay_timing_overrides.hpp"
#include "platform/background_output.hpp"
#include "platform/runtime_executor.hpp"
#include "platform/standard_output.hpp"
#include "platform/overloaded.hpp"
#include "platform/terminal.hpp"
#include "platform/thread_safety.hpp"
#include "live/live_loop.hpp"
#include "view/time_text.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

// The working directory, or "no working directory" over the system's error.
std::filesystem::path working_directory() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) throw Error::io(ec, ec.message()).context("no working directory");
  return dir;
}

// What the plain loop waits on, in the order it happened.
struct PlainInput {
  struct Interrupted {};    // Ctrl-C
  struct ReportsClosed {};  // the relay task has ended
  struct Written {          // the output asked to be flushed is out, or writing failed
    std::optional<Error> failure;
  };
  std::variant<Interrupted, ReportsClosed, Written> value;
};

// Runs the relay's reports through `handled` (the line of one delivery)
// until Ctrl-C or the end of the task. Lines are written from a thread of
// their own, so that output nobody reads never keeps Ctrl-C from being
// heard; what waits to be written is bounded (see BackgroundOutput).
//
// A report's line is made and queued for writing on the relay's own thread,
// as the report is sent: the report crosses one thread (to the writer)
// rather than three, which at a few deliveries a second is most of what a
// delivery costs. The loop itself hears only Ctrl-C, the end of the
// reports and the writer's notices.
template <class HandledLines>
asio::awaitable<void> report_loop(const listen::RelayTask& task,
                                  listen::RelayReportReceiver reports, CtrlCWatch& interrupts,
                                  HandledLines handled) {
  auto channel = make_unbounded_channel<PlainInput>();
  const UnboundedSender<PlainInput> self = std::move(channel.first);  // lambdas capture it
  UnboundedReceiver<PlainInput> inbox = std::move(channel.second);
  interrupts.on_press([self] { self.send(PlainInput{PlainInput::Interrupted{}}); });
  BackgroundOutput output(
      [self](std::optional<Error> failure) { self.send(PlainInput{PlainInput::Written{std::move(failure)}}); });
  // Declared after `output` and dropped before it: once the receiver is
  // gone, the relay's thread no longer reaches `output` or `handled`.
  listen::RelayReportReceiver lines = std::move(reports);
  lines.deliver_to(
      [&output, &handled](listen::RelayReport report) {
        std::visit(Overloaded{
                       [&](const listen::RelayReport::Connected&) {
                         output.write(StdStream::out, std::string(ready_line));
                       },
                       [&](const listen::RelayReport::Handled& h) {
                         output.write(StdStream::out, handled(h.report));
                       },
                       [&](const listen::RelayReport::Reconnecting& r) {
                         output.write(StdStream::err, reconnect_notice(r));
                       },
                   },
                   report.value);
      },
      [self] { self.send(PlainInput{PlainInput::ReportsClosed{}}); });
  for (;;) {
    auto input = co_await inbox.receive();
    if (!input) continue;  // cannot close: this loop holds a sender
    if (std::holds_alternative<PlainInput::Interrupted>(input->value)) co_return;
    if (std::holds_alternative<PlainInput::ReportsClosed>(input->value)) {
      // What is queued goes out before the task's end is told.
      output.flush();
      continue;
    }
    if (auto* written = std::get_if<PlainInput::Written>(&input->value)) {
      if (written->failure) throw std::move(*written->failure);
      // Only the flush at the end asks for this: the queue has closed, so
      // the task has ended.
      std::optional<Error> result = task.result();
      if (!result) result = co_await task.async_wait();
      throw std::move(*result);
    }
  }
}

// The local time of day of the lines, "%H:%M:%S", made once a second rather
// than once a line: making it reads the time zone afresh, a look at the
// zone's file each time.
class TimeOfDay {
 public:
  const std::string& now() {
    const json::Timestamp time = json::Timestamp::now();
    if (time.unix_seconds() != second_ || text_.empty()) {
      text_ = view::format_time_of_day(time);
      second_ = time.unix_seconds();
    }
    return text_;
  }

 private:
  std::int64_t second_ = 0;
  std::string text_;
};

// Shows the reports on a terminal: the live view, which takes Ctrl-C as a
// key of its own, then the relay task's end.
asio::awaitable<void> terminal_view(const ApiClient& client, const listen::ListenContext& context,
                                    listen::RelayStart& relay) {
  co_await live::live_view_loop(client, context, std::move(relay.reports));
  co_await finish_after_view(relay.task);
}

}  // namespace

struct CtrlCWatch::State {
  Mutex mutex;
  bool pressed GUARDED_BY(mutex) = false;
  std::function<void()> on_press GUARDED_BY(mutex);
};

CtrlCWatch::CtrlCWatch(asio::any_io_executor executor)
    : signals_(executor, SIGINT), state_(std::make_shared<State>()) {
  // Any completion counts as a press but the watch's own end.
  signals_.async_wait([state = state_](boost::system::error_code ec, int) {
    if (ec == asio::error::operation_aborted) return;
    std::function<void()> pressed;
    {
      MutexLock lock(state->mutex);
      state->pressed = true;
      pressed = std::move(state->on_press);
    }
    if (pressed) pressed();
  });
}

void CtrlCWatch::on_press(std::function<void()> pressed) {
  {
    MutexLock lock(state_->mutex);
    if (!state_->pressed) {
      state_->on_press = std::move(pressed);
      return;
    }
  }
  pressed();
}

asio::awaitable<void> plain_line_loop(const listen::ListenContext& context,
                                      const listen::RelayTask& task,
                                      listen::RelayReportReceiver reports,
                                      CtrlCWatch& interrupts) {
  const LineWidths widths = line_widths(context.sources, is_terminal(StdStream::out));
  const bool several = context.targets.size() >= 2;
  TimeOfDay time;
  co_await report_loop(task, std::move(reports), interrupts, [&](const listen::DeliveryReport& report) {
    return delivery_lines(report, time.now(), context.sources, widths, several);
  });
}

asio::awaitable<void> finish_after_view(listen::RelayTask& task) {
  using namespace asio::experimental::awaitable_operators;
  using namespace std::chrono_literals;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  const auto executor = co_await asio::this_coro::executor;
  // The report queue closes only once the task counts as ended, so a task
  // that ended by itself is finished here.
  if (task.finished()) {
    auto [ec, result] = co_await task.async_wait(tuple);
    (void)ec;
    throw std::move(result);
  }
  // One that still runs is aborted, and given a little while to wind down,
  // so that nothing of it is left behind when the runtime stops.
  task.abort();
  asio::steady_timer limit(executor, 2s);
  co_await (task.async_wait(tuple) || limit.async_wait(tuple));
}

asio::awaitable<void> instant_preview(ServerConfig config, Url target, bool fresh) {
  const auto executor = co_await asio::this_coro::executor;
  const ApiClient client(executor, config, std::nullopt);
  std::string key(trim_url(config.server));
  listen::TemporaryUrl temporary =
      co_await listen::obtain_temporary_url(client, instant_store_open(), std::move(key), fresh);
  // Ctrl-C is watched from here on, so that none is lost between two waits
  // and none comes before the watch for someone who has seen the header.
  CtrlCWatch interrupts(executor);
  print(listen::preview_header(temporary, target));
  listen::RelayContext context{std::move(config), {listen::Target{std::move(target), {}, {}}},
                               std::move(*temporary.destination_id), std::move(temporary.token)};
  // The relay runs beside this flow, on a thread of its own, not on its strand.
  listen::RelayStart relay = listen::spawn_relay(runtime_executor(executor), std::move(context),
                                                 listen::relay_timings_from_environment());
  TimeOfDay time;
  co_await report_loop(relay.task, std::move(relay.reports), interrupts,
                       [&time](const listen::DeliveryReport& report) {
                         return preview_delivery_line(report, time.now());
                       });
}

asio::awaitable<void> listen_command(ServerConfig config, ListenArgs args,
                                     std::optional<std::string> project,
                                     std::optional<std::string> environment) {
  if (args.target) {
    if (!args.sources.empty() || !args.event_types.empty()) {
      throw Error("--source and --event-type need --forward (and `morvanta login`).");
    }
    Url target = parse_target_url(*args.target);
    co_await instant_preview(std::move(config), std::move(target), args.new_);
    co_return;
  }

  ListenOptions options{std::move(args.forward), std::move(args.sources),
                        std::move(args.event_types), std::move(project), std::move(environment)};
  std::ostringstream saved;
  const ListenSettings settings = listen_settings(working_directory(), options, saved);
  print(saved.str());

  const auto executor = co_await asio::this_coro::executor;
  const ApiClient client = authed_client(executor, std::move(config));
  listen::ListenContext context = co_await listen::listen_setup(client, settings);
  // The plain lines watch Ctrl-C from here on, before anyone has seen the
  // header; the live view watches it itself.
  const bool live_view = !args.plain && is_terminal(StdStream::out);
  std::optional<CtrlCWatch> interrupts;
  if (!live_view) interrupts.emplace(executor);
  print(listen_context_text(context, settings.forward));
  // The client's token is the one stored for this server: authed_client
  // has just read it.
  listen::RelayContext relay_context{client.config(), context.targets, context.destination.id,
                                     client.token().value_or("")};
  listen::RelayStart relay =
      listen::spawn_relay(runtime_executor(executor), std::move(relay_context),
                          listen::relay_timings_from_environment());

  if (live_view) {
    co_await terminal_view(client, context, relay);
  } else {
    co_await plain_line_loop(context, relay.task, std::move(relay.reports), *interrupts);
  }
}

}  // namespace morvanta
