#include "commands/replay_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/api_client.hpp"
#include "client/scope.hpp"
#include "platform/standard_output.hpp"
#include "platform/terminal.hpp"
#include "platform/white_space.hpp"

namespace morvanta {
namespace {

namespace asio = boost::asio;

// Reads up to the first newline (kept), or to the end of input, from
// standard input (a terminal). The read goes through a descriptor of its own, opened anew
// on the same terminal: the event loop makes what it waits on non-blocking,
// and standard input's open file description is the shell's too (a `dup`
// would share it), so the shell's keeps its blocking mode.
asio::awaitable<std::string> read_terminal_line() {
  std::array<char, 256> name{};
  if (const int failed = ::ttyname_r(STDIN_FILENO, name.data(), name.size()); failed != 0) {
    throw Error("reading the answer").caused_by(Error::from_errno(failed));
  }
  const int fd = ::open(name.data(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw Error::from_errno("reading the answer");
  asio::posix::stream_descriptor input(co_await asio::this_coro::executor, fd);
  std::string line;
  char chunk[256];
  for (;;) {
    auto [ec] = co_await input.async_wait(asio::posix::stream_descriptor::wait_read,
                                          asio::as_tuple(asio::use_awaitable));
    if (ec) throw Error::io(ec, ec.message()).context("reading the answer");
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw Error::from_errno("reading the answer");
    }
    if (n == 0) co_return line;  // the end of input answers too
    line.append(chunk, static_cast<std::size_t>(n));
    if (const auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end + 1);
      co_return line;
    }
  }
}

// The answer line, or the error reading it: a failure ends a race with
// Ctrl-C as an answer does (the race waits for one success otherwise).
asio::awaitable<std::variant<std::string, Error>> answer_line() {
  try {
    co_return co_await read_terminal_line();
  } catch (Error& error) {
    co_return std::move(error);
  }
}

}  // namespace

records::DeliveryState parse_replay_status(std::string_view word) {
  using records::DeliveryState;
  if (word == "pending") return DeliveryState::pending;
  if (word == "delivered") return DeliveryState::delivered;
  if (word == "failed" || word == "dead") return DeliveryState::dead;
  throw Error(fmt::format("`{}` is not a status; use failed, delivered or pending", word));
}

std::optional<records::Destination> find_destination(std::vector<records::Destination> destinations,
                                                     std::string_view text) {
  if (auto* found = find_named(destinations, text)) return std::move(*found);
  return std::nullopt;
}

asio::awaitable<void> cancel_replay_job(const ApiClient& client, const Scope& scope,
                                        std::string job_id) {
  co_await api_send_no_body(client, "POST",
                            scoped_path(scope, "/replay-jobs/" + path_segment(job_id) + "/cancel"));
}

Error needs_yes_error(std::string_view question) {
  return Error(fmt::format("{} Pass --yes to start without asking.", question));
}

bool is_yes_answer(std::string_view line) noexcept {
  const std::string_view answer = trim_white_space(line);
  return answer == "y" || answer == "Y" || answer == "yes";
}

asio::awaitable<bool> confirm(std::string question) {
  if (!is_terminal(StdStream::in)) throw needs_yes_error(question);
  // Taken before the question shows, so that Ctrl-C at it is an answer
  // rather than the end of the process.
  CtrlCWatch interrupts(co_await asio::this_coro::executor);
  const std::string prompt = question + " [y/N] ";
  print(prompt);
  using namespace asio::experimental::awaitable_operators;
  auto answer = co_await (answer_line() ||
                          interrupts.async_wait(asio::as_tuple(asio::use_awaitable)));
  // The operator flattens the line's variant: line, error, then Ctrl-C.
  if (answer.index() == 2) {
    // Ctrl-C: a "no", on a line of its own.
    print("\n");
    co_return false;
  }
  if (const Error* failure = std::get_if<Error>(&answer)) throw *failure;
  const std::string& line = std::get<std::string>(answer);
  // The end of input (Ctrl-D) answers without ending the prompt's line, as
  // the typed newline of an answer does on the terminal: ended here.
  if (!line.ends_with('\n')) print("\n");
  co_return is_yes_answer(line);
}

std::string progress_bar(std::int64_t done, std::int64_t total, std::size_t width) {
  double ratio = 1.0;
  if (total > 0) {
    ratio = static_cast<double>(done) / static_cast<double>(total);
    if (ratio < 0.0) ratio = 0.0;
    if (ratio > 1.0) ratio = 1.0;
  }
  const auto filled = static_cast<std::size_t>(std::llround(static_cast<double>(width) * ratio));
  const long long percent = std::llround(ratio * 100.0);
  return fmt::format("[{}{}] {:>3}%  {}/{}", std::string(filled, '#'),
                     std::string(width - filled, ' '), percent, done, total);
}

asio::awaitable<WatchWake> replay_watch_select(asio::steady_timer& sleep,
                                               CtrlCWatch& interrupts) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever completes first wins and the other wait is cancelled; a
  // signal that comes meanwhile stays queued for the next round.
  const auto woke = co_await (sleep.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                              interrupts.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return woke.index() == 0 ? WatchWake::slept : WatchWake::interrupted;
}

}  // namespace morvanta
