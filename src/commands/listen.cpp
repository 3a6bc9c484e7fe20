#include "commands/listen.hpp"

#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/authed_client.hpp"
#include "client/instant_store.hpp"
#include "client/project_file.hpp"
#include "commands/listen_lines.hpp"
#include "listen/instant.hpp"
#include "listen/test_timings.hpp"
#include "platform/runtime_executor.hpp"
#include "platform/standard_output.hpp"
#include "platform/terminal.hpp"
#include "live/live_loop.hpp"
#include "view/time_text.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The completions of the three waits. The queues' waits take nothing, so
// losing the race costs nothing; a Ctrl-C is its own wrapper so that the
// two queue waits stay apart.
struct InterruptWait {
  boost::system::error_code ec;
};
using TaskWait = std::tuple<boost::system::error_code, Error>;
using ReportWait = std::tuple<boost::system::error_code>;

asio::awaitable<InterruptWait> wait_for_press(UnboundedReceiver<int>& presses) {
  auto [ec] = co_await presses.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return InterruptWait{ec};
}

// A number from 0 to n - 1, drawn anew on every call.
unsigned random_below(unsigned n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, n - 1)(engine);
}

// The working directory, or "no working directory" over the system's error.
std::filesystem::path working_directory() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) throw Error::io(ec, ec.message()).context("no working directory");
  return dir;
}

// Runs the relay's reports through `handled` (the line of one delivery)
// until Ctrl-C or the end of the task.
template <class HandledLines>
asio::awaitable<void> report_loop(const listen::RelayTask& task,
                                  listen::RelayEventReceiver& events,
                                  CtrlCWatch& interrupts, HandledLines handled) {
  for (;;) {
    ListenSelectOutput woke = co_await listen_select(interrupts, task, events);
    if (std::holds_alternative<ListenSelectOutput::Interrupted>(woke.value)) co_return;
    if (auto* ended = std::get_if<ListenSelectOutput::TaskEnded>(&woke.value)) {
      throw std::move(ended->result);
    }
    auto& report = std::get<ListenSelectOutput::Report>(woke.value).event;
    std::visit(Overloaded{
                   [](const listen::RelayEvent::Connected&) { print(ready_line); },
                   [&](const listen::RelayEvent::Handled& h) { print(handled(h.report)); },
                   [](const listen::RelayEvent::Reconnecting& r) {
                     print_to_stderr(reconnect_notice(r.message, r.delay));
                   },
               },
               report.value);
  }
}

// Shows the reports on a terminal: the live view, which takes Ctrl-C as a
// key of its own, then the relay task's end.
asio::awaitable<void> terminal_view(const ApiClient& client, const listen::ListenContext& context,
                                    listen::RelayStart& relay) {
  co_await live::live_view_loop(client, context, std::move(relay.events));
  co_await finish_after_view(relay.task);
}

}  // namespace

CtrlCWatch::CtrlCWatch(asio::any_io_executor executor) : signals_(executor, SIGINT) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  presses_ = std::move(receiver);
  // Any completion counts as a press but the watch's own end.
  signals_.async_wait([sender = std::move(sender)](boost::system::error_code ec, int signal) {
    if (ec != asio::error::operation_aborted) sender.send(signal);
  });
}

asio::awaitable<ListenSelectOutput> listen_select(CtrlCWatch& interrupts,
                                                  const listen::RelayTask& task,
                                                  listen::RelayEventReceiver& events) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  auto interrupted = [&] { return wait_for_press(interrupts.presses()); };
  auto ended = [&] { return task.async_wait(tuple); };
  auto report = [&] { return events.async_wait(tuple); };

  bool events_open = true;
  for (;;) {
    // Which wait completed, whatever order the branches stood in.
    auto decide = Overloaded{
        [](InterruptWait&) -> std::optional<ListenSelectOutput> {
          return ListenSelectOutput{ListenSelectOutput::Interrupted{}};
        },
        [](TaskWait& t) -> std::optional<ListenSelectOutput> {
          return ListenSelectOutput{ListenSelectOutput::TaskEnded{std::move(std::get<1>(t))}};
        },
        [&](ReportWait&) -> std::optional<ListenSelectOutput> {
          if (auto value = events.try_receive()) {
            return ListenSelectOutput{ListenSelectOutput::Report{std::move(*value)}};
          }
          if (events.closed()) events_open = false;
          return std::nullopt;
        },
    };
    std::optional<ListenSelectOutput> out;
    if (events_open) {
      switch (random_below(3)) {
        case 0: {
          auto woke = co_await (interrupted() || ended() || report());
          out = std::visit(decide, woke);
          break;
        }
        case 1: {
          auto woke = co_await (ended() || report() || interrupted());
          out = std::visit(decide, woke);
          break;
        }
        default: {
          auto woke = co_await (report() || interrupted() || ended());
          out = std::visit(decide, woke);
          break;
        }
      }
    } else if (random_below(2) == 0) {
      auto woke = co_await (interrupted() || ended());
      out = std::visit(decide, woke);
    } else {
      auto woke = co_await (ended() || interrupted());
      out = std::visit(decide, woke);
    }
    if (out) co_return std::move(*out);
  }
}

asio::awaitable<void> plain_line_loop(const listen::ListenContext& context,
                                      const listen::RelayTask& task,
                                      listen::RelayEventReceiver& events,
                                      CtrlCWatch& interrupts) {
  const LineWidths widths = line_widths(context.sources, is_terminal(StdStream::out));
  const bool several = context.targets.size() >= 2;
  co_await report_loop(task, events, interrupts, [&](const listen::DeliveryReport& report) {
    return delivery_lines(report, view::format_time_of_day(json::Timestamp::now()), context.sources, widths, several);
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
  // The relay runs beside this flow, on the runtime, not on its strand.
  listen::RelayStart relay = listen::spawn_relay(runtime_executor(executor), std::move(context),
                                                 listen::relay_timings_from_environment());
  co_await report_loop(relay.task, relay.events, interrupts,
                       [](const listen::DeliveryReport& report) {
                         return preview_delivery_line(report, view::format_time_of_day(json::Timestamp::now()));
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
  // Ctrl-C is watched from here on for plain lines; the live view watches
  // it itself.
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
    co_await plain_line_loop(context, relay.task, relay.events, *interrupts);
  }
}

}  // namespace morvanta
