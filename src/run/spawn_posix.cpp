// Starting and waiting on POSIX systems: fork and exec with the child in its
// own process group, both streams read in one poll loop, the whole group
// killed when the context ends.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "run/spawn.h"

extern char** environ;  // NOLINT: the process environment, POSIX

namespace trovane::run {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAbandonAfter = 10s;
constexpr int kPollMillis = 50;

// What the child reports through the close-on-exec pipe when it cannot exec.
enum class Stage : int { setup, chdir, account, exec };
struct Failure {
    Stage stage;
    int err;
};

// highFd moves fd above the standard streams, so dup2 onto 0..2 in the child
// never meets itself (a parent started with closed streams hands out 0..2).
int highFd(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool makePipe(int fds[2]) {
#ifdef __linux__
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    fds[0] = highFd(fds[0]);
    fds[1] = highFd(fds[1]);
    return fds[0] >= 0 && fds[1] >= 0;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<char*> cStrings(const std::vector<std::string>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (const auto& s : list)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// The child between fork and exec may only make async-signal-safe calls:
// everything it needs was built before the fork.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* dir;
    bool switchUser;
    uid_t uid;
    gid_t gid;
    const gid_t* groups;
    std::size_t ngroups;
    int in, out, err, fail;
};

[[noreturn]] void childFail(int fd, Stage stage) {
    Failure f{stage, errno};
    ssize_t ignored = ::write(fd, &f, sizeof f);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& p) {
    // Our own group, so a kill reaches everything the program starts.
    ::setpgid(0, 0);
    // The caller may block or ignore signals in its threads; the program
    // starts with the defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT})
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::dup2(p.in, 0) < 0 || ::dup2(p.out, 1) < 0 || ::dup2(p.err, 2) < 0) childFail(p.fail, Stage::setup);
    if (p.dir != nullptr && ::chdir(p.dir) != 0) childFail(p.fail, Stage::chdir);
    if (p.switchUser) {
        if (::setgroups(p.ngroups, p.groups) != 0) childFail(p.fail, Stage::account);
        if (::setgid(p.gid) != 0) childFail(p.fail, Stage::account);
        if (::setuid(p.uid) != 0) childFail(p.fail, Stage::account);
    }
    ::execve(p.path, p.argv, p.envp);
    childFail(p.fail, Stage::exec);
}

std::string failureText(const Launch& l, const Failure& f) {
    auto why = errnoText(f.err);
    switch (f.stage) {
        case Stage::chdir:
            return "chdir " + l.dir + ": " + why;
        case Stage::account:
            return "switch to user " + (l.account ? l.account->name : std::string()) + ": " + why;
        case Stage::setup:
        case Stage::exec:
            break;
    }
    return "fork/exec " + l.path + ": " + why;
}

std::string signalText(int sig) {
    const char* name = ::strsignal(sig);
    std::string text = name != nullptr ? name : "signal " + std::to_string(sig);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "signal: " + text;
}

void killTree(pid_t pid) {
    ::kill(-pid, SIGKILL);
    // The program may have left our group (setsid); the leader itself still dies.
    ::kill(pid, SIGKILL);
}

// hasEnded tells, without reaping, whether the child has ended: an unreaped
// child keeps its pid and group id from being reused while we may kill them.
bool hasEnded(pid_t pid, bool& lost) {
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // ECHILD: someone reaped it (SIGCHLD ignored); nothing left to wait for.
        lost = true;
        return true;
    }
    return info.si_pid == pid;
}

}  // namespace

Ended spawn(const base::Context& ctx, const Launch& l) {
    Ended e;
    auto startFailed = [&](int err) {
        e.startErr = base::Error("fork/exec " + l.path + ": " + errnoText(err));
        return e;
    };

    std::vector<char*> argv = cStrings(l.argv);
    std::vector<char*> envp;
    if (!l.inheritEnv) envp = cStrings(l.env);
    std::vector<gid_t> groups;
    if (l.account) {
        for (auto g : l.account->groups)
            groups.push_back(static_cast<gid_t>(g));
    }

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, failPipe[2] = {-1, -1};
    int devNull = highFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    auto closeAll = [&] {
        for (int* fd :
             {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &failPipe[0], &failPipe[1], &devNull}) {
            closeFd(*fd);
        }
    };
    if (devNull < 0 || !makePipe(outPipe) || !makePipe(errPipe) || !makePipe(failPipe)) {
        int err = errno;
        closeAll();
        return startFailed(err);
    }

    ChildPlan plan{l.path.c_str(),
                   argv.data(),
                   l.inheritEnv ? environ : envp.data(),
                   l.dir.empty() ? nullptr : l.dir.c_str(),
                   l.account.has_value(),
                   l.account ? static_cast<uid_t>(l.account->uid) : 0,
                   l.account ? static_cast<gid_t>(l.account->gid) : 0,
                   groups.data(),
                   groups.size(),
                   devNull,
                   outPipe[1],
                   errPipe[1],
                   failPipe[1]};
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        closeAll();
        return startFailed(err);
    }
    if (pid == 0) runChild(plan);

    // Also from this side, so a kill right after the start finds the group.
    ::setpgid(pid, pid);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    closeFd(failPipe[1]);
    closeFd(devNull);

    Failure failure{};
    ssize_t got;
    do {
        got = ::read(failPipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    closeFd(failPipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeAll();
        e.startErr = base::Error(failureText(l, failure));
        return e;
    }

    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&e.out, &e.err};
    std::vector<char> chunk(64 * 1024);
    bool ended = false, lost = false, killSent = false;
    std::optional<Clock::time_point> endedAt;
    auto idle = 1ms;
    for (;;) {
        if (!ended && hasEnded(pid, lost)) {
            ended = true;
            if (!endedAt) endedAt = Clock::now();
        }
        if (!killSent && ctx.Done()) {
            if (!ended) {
                killTree(pid);
                e.killed = true;
            } else if (!lost) {
                // Ended already, but its children may still hold the streams.
                ::kill(-pid, SIGKILL);
            }
            killSent = true;
            if (!endedAt) endedAt = Clock::now();
        }
        bool open = fds[0] >= 0 || fds[1] >= 0;
        if (open && endedAt && Clock::now() - *endedAt >= kAbandonAfter) {
            e.abandoned = true;
            closeFd(fds[0]);
            closeFd(fds[1]);
            open = false;
        }
        if (!open) {
            if (ended) break;
            // Streams closed but the program runs on: wait for its end with a
            // short, growing pause that still wakes on cancellation.
            if (killSent) {
                std::this_thread::sleep_for(idle);
            } else {
                ctx.WaitFor(idle);
            }
            idle = std::min<std::chrono::milliseconds>(idle * 2, std::chrono::milliseconds(kPollMillis));
            continue;
        }

        pollfd pfds[2];
        int slots[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0) continue;
            pfds[n] = pollfd{fds[i], POLLIN, 0};
            slots[n++] = i;
        }
        int ready = ::poll(pfds, n, kPollMillis);
        if (ready <= 0) continue;  // time to look at the process and the context again
        for (nfds_t k = 0; k < n; ++k) {
            if (pfds[k].revents == 0) continue;
            int i = slots[k];
            ssize_t r = ::read(fds[i], chunk.data(), chunk.size());
            if (r > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                closeFd(fds[i]);
            }
        }
    }
    closeFd(fds[0]);
    closeFd(fds[1]);

    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid) {
        e.killed = false;
        e.startErr = base::Error("wait: " + errnoText(lost ? ECHILD : errno));
        return e;
    }
    if (WIFEXITED(status)) {
        e.exited = true;
        e.exitCode = WEXITSTATUS(status);
        e.killed = false;  // it beat the kill
    } else if (WIFSIGNALED(status)) {
        e.signal = signalText(WTERMSIG(status));
    }
    return e;
}

}  // namespace trovane::run
