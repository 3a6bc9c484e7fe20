// Whole-process start-up time of `morvanta --version` and `morvanta --help`:
// spawn, run to the end, reap. Each repetition is one run, so the median,
// minimum and 90th percentile reported are over single runs. The same for
// /bin/true gives the floor that spawning and reaping cost on the machine.
//
//   MORVANTA_BIN   the binary (default build/release/morvanta)
//   MORVANTA_RUNS  runs per case (default 300)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string morvanta_binary() {
  const char* bin = std::getenv("MORVANTA_BIN");
  return bin != nullptr && *bin != '\0' ? bin : "build/release/morvanta";
}

int runs() {
  const char* text = std::getenv("MORVANTA_RUNS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 300;
}

// Runs `argv` with its output going to /dev/null and returns the exit
// status as waitpid gives it, or -1 when it could not be started.
int run_once(std::vector<char*> argv) {
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void measure(benchmark::State& state, std::string bin, const std::string& arg) {
  std::vector<char*> argv = {bin.data()};
  std::string arg_copy = arg;
  if (!arg_copy.empty()) argv.push_back(arg_copy.data());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = run_once(argv);
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError(("could not run " + bin + " " + arg + " to a clean exit").c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void startup(benchmark::State& state, const char* arg) { measure(state, morvanta_binary(), arg); }

void spawn_floor(benchmark::State& state) { measure(state, "/bin/true", ""); }

double percentile(const std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[index];
}

void configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(runs())
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return percentile(v, 0); })
      ->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); });
}

BENCHMARK_CAPTURE(startup, version, "--version")->Apply(configure);
BENCHMARK_CAPTURE(startup, help, "--help")->Apply(configure);
BENCHMARK(spawn_floor)->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
