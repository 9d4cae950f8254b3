// Start-up against a hello world built with the same flags, as whole
// processes: the two are started in turn, RUNS times each, and the medians of
// their wall and CPU times are printed with the ratio and its goal. At about a
// millisecond a run, a few paired runs scatter widely; hundreds alternated
// give a steady median on a shared machine.
//
//   startup_ratio [--runs N] [--wrap LAUNCHER] HELLO PROGRAM 'ARGS=GOAL'...
//
// Each 'ARGS=GOAL' is one command line of PROGRAM (split at spaces) and the
// ratio it should stay within, e.g. 'list=2'. --wrap runs both through a
// launcher (/usr/lib/wine/wine64 for the Windows build). The exit status is 0
// whether or not a goal is met: the figures are for people to read.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
};

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// runQuietly starts argv with its output sent to /dev/null and waits for it;
// false when it cannot be started or does not exit.
bool runQuietly(std::vector<std::string> args, Run& run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return false;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: startup_ratio [--runs N] [--wrap LAUNCHER] HELLO PROGRAM 'ARGS=GOAL'...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 300;
    std::vector<std::string> wrap;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--wrap" && i + 1 < argc) {
            wrap = {argv[++i]};
        } else {
            break;
        }
    }
    if (runs < 1 || argc - i < 3) return usage();
    std::vector<std::string> hello = wrap;
    hello.emplace_back(argv[i]);
    const std::string program = argv[i + 1];

    std::printf("start-up against a hello world: medians of %d alternated runs, in ms\n", runs);
    std::printf("%-16s %9s %9s %7s %5s %9s %9s %9s\n", "command", "wall", "hello", "ratio", "goal", "cpu",
                "hello cpu", "cpu ratio");
    for (int c = i + 2; c < argc; ++c) {
        const std::string spec = argv[c];
        const auto eq = spec.rfind('=');
        if (eq == std::string::npos) return usage();
        const std::string line = spec.substr(0, eq);
        const std::string goal = spec.substr(eq + 1);
        std::vector<std::string> cmd = wrap;
        cmd.push_back(program);
        for (auto& w : words(line))
            cmd.push_back(std::move(w));

        std::vector<double> wall, cpu, helloWall, helloCpu;
        Run warm;
        if (!runQuietly(hello, warm) || !runQuietly(cmd, warm)) {
            std::fprintf(stderr, "startup_ratio: cannot run %s or the hello world\n", line.c_str());
            return 1;
        }
        for (int r = 0; r < runs; ++r) {
            Run h, t;
            if (!runQuietly(hello, h) || !runQuietly(cmd, t)) {
                std::fprintf(stderr, "startup_ratio: a run of %s failed\n", line.c_str());
                return 1;
            }
            helloWall.push_back(h.wallMs);
            helloCpu.push_back(h.cpuMs);
            wall.push_back(t.wallMs);
            cpu.push_back(t.cpuMs);
        }
        const double w = median(wall), hw = median(helloWall), cp = median(cpu), hc = median(helloCpu);
        std::printf("%-16s %9.2f %9.2f %6.2fx %4sx %9.2f %9.2f %8.2fx\n", line.c_str(), w, hw,
                    hw > 0 ? w / hw : 0, goal.c_str(), cp, hc, hc > 0 ? cp / hc : 0);
    }
    return 0;
}
