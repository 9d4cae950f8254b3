// Start-up: every command pays it, and remote-management agents call the
// program often. Each iteration starts the real binary and waits for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// runQuietly starts the program with its output sent to /dev/null.
bool runQuietly(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

void BM_StartVersion(benchmark::State& state) {
    for (auto _ : state) {
        if (!runQuietly({TROVANE_BINARY, "version"})) state.SkipWithError("could not run trovane");
    }
}
BENCHMARK(BM_StartVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

// list loads the whole catalog and runs detection for every entry.
void BM_StartList(benchmark::State& state) {
    for (auto _ : state) {
        if (!runQuietly({TROVANE_BINARY, "list"})) state.SkipWithError("could not run trovane");
    }
}
BENCHMARK(BM_StartList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
