// The entry point: parse the command line, decide colour, run the command on
// the multi-threaded runtime, report a failure and choose the exit code.
//
// Help, version and usage errors end the process before the runtime (or
// anything else heavy) exists, so that they stay fast.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "cli/args/parser.hpp"
#include "cli/args/stream_style.hpp"
#include "cli/cli_from_matches.hpp"
#include "cli/definition.hpp"
#include "cli/error_report.hpp"
#include "cli/runner.hpp"
#include "platform/error.hpp"
#include "platform/fatal_error.hpp"
#include "platform/loop_thread.hpp"
#include "platform/signal_end.hpp"
#include "platform/signals_at_entry.hpp"
#include "platform/standard_output.hpp"
#include "platform/style.hpp"

namespace {

void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Reports an error as main does at the end of a command; returns its code.
// Output that nobody reads any more (`morvanta events list | head -1`) is
// the reader's choice, not a failure to report.
int report(const morvanta::Error& error) {
  // Quietly, killed by SIGPIPE, as a program that kept its default action.
  if (morvanta::is_output_reader_gone(error)) morvanta::end_by_signal(SIGPIPE);
  const morvanta::ErrorCategory category = morvanta::error_category(error);
  const std::string text = morvanta::error_chain_text(error);
  // Details and names in it may come from the service or the command line.
  std::string report = "Error: " + morvanta::terminal_safe_lines(text) + "\n";
  if (const auto hint = morvanta::error_hint(category, text)) {
    report.append(*hint);
    report += '\n';
  }
  // Never mixed with the line of a fatal end on another thread.
  morvanta::write_error_report(report);
  return morvanta::error_exit_code(category);
}

// Prints what the parser decided instead of matches; returns the exit code.
// Help and version on standard output are checked like every result: one
// that cannot be written is an error.
int print_parser_text(const morvanta::cli::args::ParseOutcome& outcome) {
  const int fd = outcome.to_stderr() ? 2 : 1;
  const std::string text = morvanta::render(outcome.text, morvanta::cli::args::styles_stream(fd));
  if (outcome.to_stderr()) {
    write_all(stderr, text);
    return outcome.exit_code();
  }
  try {
    morvanta::print(text);
  } catch (const morvanta::Error& error) {
    return report(error);
  }
  return outcome.exit_code();
}

unsigned worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The runtime: a thread pool whose threads are started here, one by one, so
// that one the system will not start is an error like any other, reported
// with the threads already started stopped and joined. (A pool that starts
// its own throws with the others running, and its unwinding waits for them
// for ever.)
class Runtime {
 public:
  explicit Runtime(unsigned threads) {
    try {
      for (unsigned i = 0; i < threads; ++i) {
        threads_.push_back(morvanta::start_thread([this] { pool_.attach(); }));
      }
    } catch (...) {
      shut_down();
      throw;
    }
  }
  ~Runtime() { shut_down(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::thread_pool::executor_type executor() noexcept { return pool_.get_executor(); }

  // Stops the pool where it is and joins its threads: tasks that still run
  // are abandoned with it.
  void shut_down() {
    pool_.stop();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  boost::asio::thread_pool pool_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace args = morvanta::cli::args;
  using morvanta::cli::MatchesError;

  // Before anything sets the action of a signal: one that this program was
  // started with ignored stays ignored.
  morvanta::note_signals_ignored_at_entry();
  morvanta::open_closed_standard_descriptors();
  std::set_terminate(morvanta::end_on_fatal_error);
  // A closed pipe shows up as a failed write, not as a signal that kills us
  // at once: a socket's peer may go away, and a closed standard output ends
  // the command through its error (see `report`). So does a write past the
  // file size limit (`ulimit -f`): it fails with "File too large", and the
  // write's clean-up runs (a file rewritten whole keeps its old content, its
  // temporary file is removed) before the command ends with that error.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string> words(argv, argv + argc);
  morvanta::Cli cli;
  {
    args::ParseOutcome outcome = args::parse(morvanta::cli::cli_command(), words);
    if (outcome.kind != args::ParseOutcome::Kind::matched) return print_parser_text(outcome);
    try {
      cli = morvanta::cli::cli_from_matches(std::move(outcome.matches));
    } catch (const MatchesError& e) {
      const args::Command root = morvanta::cli::cli_command();
      const std::string name = args::program_name(words.empty() ? "" : words[0], root.name);
      write_all(stderr, render(args::raw_usage_error(root, name, e.what()), args::styles_stream(2)));
      return 2;
    }
  }

  morvanta::init_color(cli.color);

  int exit_code = 0;
  int ending_signal = 0;
  std::optional<Runtime> runtime;
  try {
    runtime.emplace(worker_count());
  } catch (const morvanta::Error& error) {
    return report(error);
  }
  try {
    // The command's own flow runs on a strand: a wait on several things at
    // once cancels the losers from whichever thread the winner completes on,
    // and that must not race with a loser still setting itself up.
    boost::asio::co_spawn(boost::asio::make_strand(runtime->executor()),
                          morvanta::cli::run(std::move(cli)), boost::asio::use_future)
        .get();
  } catch (const morvanta::EndedBySignal& ended) {
    ending_signal = ended.signal;
  } catch (...) {
    // The one boundary where a failure becomes the error report: a system
    // error of a wait reaches it as an I/O error; anything else we do not
    // expect is rethrown and ends the process as a fatal error.
    exit_code = report(morvanta::Error::from_exception(std::current_exception()));
  }
  runtime->shut_down();
  if (ending_signal != 0) morvanta::end_by_signal(ending_signal);
  return exit_code;
}
