// Start-up: every command pays it, and remote-management agents call the
// program often. Each iteration starts the real binary and, in turn, a hello
// world built with the same flags, and waits for each; the figures are the
// program's time, the hello world's and their ratio, by the wall clock and by
// the CPU time the kernel accounts to each child. Taking them in pairs keeps
// the ratio meaningful on a machine whose speed drifts.
//
//   trovane_bench --benchmark_filter=Start
//
// TROVANE_BENCH_BINARY names another build of the program to time instead
// (an earlier one, for a before-and-after).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    bool ok = false;
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds of the child
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// runQuietly starts the program with its output sent to /dev/null.
Run runQuietly(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Run run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    rusage usage{};
    run.ok = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

// startPaired times "trovane ARGS..." against the hello world. The reported
// time is the program's; the counters carry both and their ratios.
void startPaired(benchmark::State& state, std::vector<std::string> args) {
    const char* other = std::getenv("TROVANE_BENCH_BINARY");
    args.insert(args.begin(), other != nullptr && *other != '\0' ? other : TROVANE_BINARY);
    Run total;
    Run hello;
    for (auto _ : state) {
        Run h = runQuietly({TROVANE_HELLO});
        Run t = runQuietly(args);
        if (!h.ok || !t.ok) {
            state.SkipWithError("could not run trovane or the hello world");
            return;
        }
        state.SetIterationTime(t.wall);
        total.wall += t.wall;
        total.cpu += t.cpu;
        hello.wall += h.wall;
        hello.cpu += h.cpu;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms"] = total.wall / n * 1e3;
    state.counters["hello_ms"] = hello.wall / n * 1e3;
    state.counters["ratio"] = total.wall / hello.wall;
    state.counters["cpu_ms"] = total.cpu / n * 1e3;
    state.counters["hello_cpu_ms"] = hello.cpu / n * 1e3;
    state.counters["cpu_ratio"] = hello.cpu > 0 ? total.cpu / hello.cpu : 0;
}

void BM_StartVersion(benchmark::State& state) {
    startPaired(state, {"version"});
}

// list and status load the whole catalog and run detection for every entry.
void BM_StartList(benchmark::State& state) {
    startPaired(state, {"list"});
}

void BM_StartStatusJSON(benchmark::State& state) {
    startPaired(state, {"status", "--json"});
}

// Five rounds each; the median is the figure to quote on a shared machine.
BENCHMARK(BM_StartVersion)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StartList)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StartStatusJSON)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
