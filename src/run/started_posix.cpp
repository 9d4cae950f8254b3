// Programs started without waiting, on POSIX systems: launched as Exec's
// are, with both outputs on the null device, and listed among our children
// until reaped, so the hunt for orphans never takes one for an orphan.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "run/process_posix.h"

extern char** environ;  // NOLINT: the process environment, POSIX

namespace trovane::run {

struct Started::State {
    pid_t pid = -1;
    bool viaSudo = false;
    std::chrono::steady_clock::time_point start;
    ProcessResult identity;  // Name and Args
    std::mutex waiting;      // one waiter at a time; guards result
    std::optional<ProcessResult> result;
    std::mutex mu;  // guards reaped: Kill never signals a reaped pid, which may be reused
    bool reaped = false;
};

Started::Started(std::unique_ptr<State> state) : state_(std::move(state)) {}
Started::Started(Started&&) noexcept = default;
Started& Started::operator=(Started&&) noexcept = default;

Started::~Started() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->waiting);
        if (state_->result) return;
    }
    // Left running: a waiter in the background reaps it when it ends.
    const pid_t pid = state_->pid;
    try {
        std::thread([state = std::move(state_)]() mutable { Started(std::move(state)).Wait(); }).detach();
    } catch (const std::system_error&) {
        // Unlisted, it is reaped with the orphans (Linux) or when we end.
        std::lock_guard lock(running().mu);
        running().children.erase(pid);
    }
}

std::int64_t Started::Pid() const {
    return state_->pid;
}

ProcessResult Started::Wait() {
    State& s = *state_;
    std::lock_guard waiting(s.waiting);
    if (s.result) return *s.result;
    // Wait for the end without reaping, so that Kill meanwhile still finds
    // the pid and the group ours.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    pid_t reaped;
    int err = 0;
    {
        std::lock_guard listed(running().mu);
        std::lock_guard lock(s.mu);
        do {
            reaped = ::waitpid(s.pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped < 0) err = errno;
        s.reaped = true;
        running().children.erase(s.pid);
    }
    ProcessResult r = s.identity;
    r.Duration = std::chrono::steady_clock::now() - s.start;
    if (reaped != s.pid) {
        r.ExitCode = -1;
        r.Err = base::Error("wait: " + errnoText(err));
    } else if (WIFEXITED(status)) {
        r.ExitCode = WEXITSTATUS(status);
    } else {
        r.ExitCode = -1;
        r.Err = base::Error(signalText(WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL));
    }
    s.result = r;
    return r;
}

void Started::Kill() {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (s.reaped) return;
    if (s.viaSudo) {
        // sudo relays TERM to the program it runs, never KILL.
        ::kill(s.pid, SIGTERM);
        return;
    }
    ::kill(-s.pid, SIGKILL);
    ::kill(s.pid, SIGKILL);
}

base::Expected<Started> startUnwaited(const Launch& l, ProcessResult identity) {
    ChildStreams streams;
    if (int err = streams.openDiscarding(); err != 0) return base::Error(startText(l, err));
    std::vector<char*> argv = cStrings(l.argv);
    std::vector<char*> envp;
    if (!l.inheritEnv) envp = cStrings(l.env);
    char* const* env = l.inheritEnv ? environ : envp.data();

    auto state = std::make_unique<Started::State>();
    state->start = std::chrono::steady_clock::now();
    std::unique_lock lock(running().mu);
    auto pid = launchChild(l, streams, argv.data(), env);
    if (!pid) return pid.error();
    running().children[*pid] = ChildKind::started;
    lock.unlock();
    streams.closeChildEnds();
    state->pid = *pid;
    state->viaSudo = l.viaSudo;
    state->identity = std::move(identity);
    return Started(std::move(state));
}

}  // namespace trovane::run
