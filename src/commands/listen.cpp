#include "commands/listen.hpp"

#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
  struct Interrupted {};  // Ctrl-C
  struct RelayEnded {     // the relay task's last report
    Error error;
  };
  struct Written {  // the output asked to be flushed is out, or writing failed
    std::optional<Error> failure;
  };
  std::variant<Interrupted, RelayEnded, Written> value;
};

// The plain lines' way out and the inbox of their loop, made before the
// first line: the opening lines go out the same way as the reports' lines,
// from the writer's thread, so that a Ctrl-C heard while they wait for the
// output is not held up by them.
class PlainOutput {
 public:
  PlainOutput() : PlainOutput(make_unbounded_channel<PlainInput>()) {}

  // Writes `text` on standard output, without waiting for it.
  void print(std::string text) { output_.write(StdStream::out, std::move(text)); }

  BackgroundOutput& output() noexcept { return output_; }
  const UnboundedSender<PlainInput>& sender() const noexcept { return self_; }
  UnboundedReceiver<PlainInput>& inbox() noexcept { return inbox_; }

 private:
  explicit PlainOutput(std::pair<UnboundedSender<PlainInput>, UnboundedReceiver<PlainInput>> channel)
      : self_(std::move(channel.first)),
        inbox_(std::move(channel.second)),
        output_([self = self_](std::optional<Error> failure) {
          self.send(PlainInput{PlainInput::Written{std::move(failure)}});
        }) {}

  const UnboundedSender<PlainInput> self_;  // callbacks capture it
  UnboundedReceiver<PlainInput> inbox_;
  BackgroundOutput output_;
};

// Runs the relay's reports through `handled` (the line of one delivery)
// until Ctrl-C or the end of the task. Lines are written from a thread of
// their own, so that output nobody reads never keeps Ctrl-C from being
// heard; what waits to be written is bounded, and still written at the end
// for as long as the output takes it (see BackgroundOutput).
//
// A report's line is made and queued for writing on the relay's own thread,
// as the report is sent: the report crosses one thread (to the writer)
// rather than three, which at a few deliveries a second is most of what a
// delivery costs. The loop itself hears only Ctrl-C, the task's end and the
// writer's notices.
template <class HandledLines>
asio::awaitable<void> report_loop(PlainOutput& plain, listen::RelayReportReceiver reports,
                                  CtrlCWatch& interrupts, HandledLines handled) {
  const UnboundedSender<PlainInput>& self = plain.sender();
  BackgroundOutput& output = plain.output();
  // Any end of the wait is a press, a failure of the watch too: the wait
  // is cancelled only when the watch goes, once this loop has ended and
  // nobody takes the press any more.
  interrupts.async_wait(
      [self](boost::system::error_code, int) { self.send(PlainInput{PlainInput::Interrupted{}}); });
  // Dropped before `plain`: once the receiver is gone, the relay's thread
  // no longer reaches `output` or `handled`.
  listen::RelayReportReceiver lines = std::move(reports);
  lines.deliver_to(
      [&output, &handled, self](listen::RelayReport report) {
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
                       [&](listen::RelayReport::Ended& ended) {
                         self.send(PlainInput{PlainInput::RelayEnded{std::move(ended.error)}});
                       },
                   },
                   report.value);
      },
      nullptr);
  std::optional<Error> ended;
  for (;;) {
    auto input = co_await plain.inbox().receive();
    if (!input) continue;  // cannot close: `plain` holds a sender
    const bool interrupted = std::visit(
        Overloaded{
            [](PlainInput::Interrupted&) { return true; },
            [&](PlainInput::RelayEnded& end) {
              // What is queued goes out before the task's end is told.
              ended = std::move(end.error);
              output.flush();
              return false;
            },
            [&](PlainInput::Written& written) {
              if (written.failure) throw std::move(*written.failure);
              // Only the flush at the task's end asks for this.
              if (ended) throw std::move(*ended);
              return false;
            },
        },
        input->value);
    if (interrupted) co_return;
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
// key of its own, then the relay task's end when that is what ended the view.
// A task that still runs is aborted when its handle goes.
asio::awaitable<void> terminal_view(const ApiClient& client, const listen::ListenContext& context,
                                    listen::RelayStart& relay) {
  std::optional<Error> ended =
      co_await live::live_view_loop(client, context, std::move(relay.reports));
  if (ended) throw std::move(*ended);
}

// plain_line_loop, through `plain`.
asio::awaitable<void> plain_lines(PlainOutput& plain, const listen::ListenContext& context,
                                  listen::RelayReportReceiver reports, CtrlCWatch& interrupts) {
  const LineWidths widths = line_widths(context.sources, is_terminal(StdStream::out));
  const bool several = context.targets.size() >= 2;
  TimeOfDay time;
  co_await report_loop(plain, std::move(reports), interrupts,
                       [&](const listen::DeliveryReport& report) {
                         return delivery_lines(report, time.now(), context.sources, widths, several);
                       });
}

}  // namespace

asio::awaitable<void> plain_line_loop(const listen::ListenContext& context,
                                      listen::RelayReportReceiver reports,
                                      CtrlCWatch& interrupts) {
  PlainOutput plain;
  co_await plain_lines(plain, context, std::move(reports), interrupts);
}

asio::awaitable<void> instant_preview(ServerConfig config, Url target, bool fresh) {
  const auto executor = co_await asio::this_coro::executor;
  const ApiClient client(executor, config, std::nullopt);
  std::string key(trim_url(config.server));
  listen::TemporaryUrl temporary =
      co_await listen::obtain_temporary_url(client, instant_store_open(), std::move(key), fresh);
  // Ctrl-C is watched from here on, so that none is lost between two waits
  // and none comes before the watch for someone who has seen the header;
  // the header goes out as the lines do, so that Ctrl-C is heard while the
  // output does not take it.
  CtrlCWatch interrupts(executor);
  PlainOutput plain;
  plain.print(listen::preview_header(temporary, target));
  listen::RelayContext context{std::move(config), {listen::Target{std::move(target), {}, {}}},
                               std::move(*temporary.destination_id), std::move(temporary.token)};
  // The relay runs beside this flow, on a thread of its own, not on its strand.
  listen::RelayStart relay = listen::spawn_relay(runtime_executor(executor), std::move(context),
                                                 listen::relay_timings_from_environment());
  TimeOfDay time;
  co_await report_loop(plain, std::move(relay.reports), interrupts,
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
  // Plain lines go out as the reports' lines do from the first one on, the
  // saved-targets line included, so that output nobody reads holds up
  // neither the set-up nor, later, Ctrl-C.
  const bool live_view = !args.plain && is_terminal(StdStream::out);
  std::optional<PlainOutput> plain;
  if (live_view) {
    print(saved.str());
  } else {
    plain.emplace();
    if (!saved.str().empty()) plain->print(saved.str());
  }

  const auto executor = co_await asio::this_coro::executor;
  const ApiClient client = authed_client(executor, std::move(config));
  listen::ListenContext context = co_await listen::listen_setup(client, settings);
  // The plain lines watch Ctrl-C from here on, before anyone has seen the
  // header, so that Ctrl-C is heard while the output does not take it; the
  // live view watches Ctrl-C itself.
  std::optional<CtrlCWatch> interrupts;
  if (live_view) {
    print(listen_context_text(context, settings.forward));
  } else {
    interrupts.emplace(executor);
    plain->print(listen_context_text(context, settings.forward));
  }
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
    co_await plain_lines(*plain, context, std::move(relay.reports), *interrupts);
  }
}

}  // namespace morvanta
