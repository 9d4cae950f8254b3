// Starting and waiting on POSIX systems. A child starts through posix_spawn
// in its own process group with default signals and an empty signal mask;
// only a switch to another account (as root) forks, to change identity
// between fork and exec. Both streams, and on Linux a pidfd that turns
// readable when the child ends, are watched in one poll; the whole group is
// killed when the context ends.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "run/spawn.h"

extern char** environ;  // NOLINT: the process environment, POSIX

// posix_spawn can change the child's working folder only through this
// extension; without it a request with Dir forks.
#if defined(__APPLE__)
#define TROVANE_SPAWN_CHDIR 1
#elif defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 29)
#define TROVANE_SPAWN_CHDIR 1
#endif
#endif

namespace trovane::run {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the context is looked at while nothing else happens.
constexpr auto kPollStep = 50ms;

// The caller may block or ignore these in its threads; the program starts
// with the defaults.
constexpr int kResetSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT};

// Running is every child Exec has started and not yet reaped, with whether
// it is sudo. A start holds the lock until its child is listed, so a scan for
// orphans never mistakes another run's fresh child for one.
struct Running {
    std::mutex mu;
    std::map<pid_t, bool> children;  // pid -> started through sudo
};

Running& running() {
    static auto* r = new Running;  // never destroyed: threads may outlive main's statics
    return *r;
}

#ifdef __linux__
// On Linux we are a child subreaper: what a program leaves behind when its
// parent ends (a helper in its own session, a double-forked daemon) becomes
// our child instead of init's, so a time-out can still find and end it.
void becomeSubreaper() {
    int on = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &on) == 0 && on != 0) return;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

struct ProcEntry {
    pid_t pid = 0, ppid = 0;
    char state = '?';
    unsigned long long started = 0;  // clock ticks after boot
};

// readProc reads one /proc/<pid>/stat; false when the process is gone.
bool readProc(pid_t pid, ProcEntry& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    // The name in parentheses may hold anything, spaces and ')' included.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // state is field 3 of the file, ppid 4, starttime 22.
    if (fields.size() < 20) return false;
    out.pid = pid;
    out.state = fields[0].empty() ? '?' : fields[0][0];
    out.ppid = static_cast<pid_t>(std::stol(fields[1]));
    out.started = std::stoull(fields[19]);
    return true;
}

std::vector<ProcEntry> processTable() {
    std::vector<ProcEntry> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
        ProcEntry e;
        try {
            if (readProc(static_cast<pid_t>(std::stol(d->d_name)), e)) out.push_back(e);
        } catch (const std::exception&) {
            // A line we cannot read belongs to a process that just ended.
        }
    }
    ::closedir(dir);
    return out;
}

// strays are the processes that belong to the tree of root (started at
// rootStarted): its descendants, and the orphans adopted by us since it
// started that are not another run's child, with their descendants. root
// itself is left out. Zombie orphans of ours are reaped on the way.
std::vector<pid_t> strays(pid_t root, unsigned long long rootStarted) {
    // Under the lock: a child being started or reaped by another run is
    // never taken for an orphan.
    std::lock_guard lock(running().mu);
    const auto& ours = running().children;
    const auto table = processTable();
    const pid_t self = ::getpid();
    std::multimap<pid_t, const ProcEntry*> byParent;
    for (const auto& e : table)
        byParent.emplace(e.ppid, &e);
    std::vector<pid_t> found, queue{root};
    for (const auto& e : table) {
        if (e.ppid != self || ours.count(e.pid) != 0) continue;
        if (e.state == 'Z') {
            ::waitpid(e.pid, nullptr, WNOHANG);
            continue;
        }
        if (e.started >= rootStarted) queue.push_back(e.pid);
    }
    std::set<pid_t> seen(queue.begin(), queue.end());
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i] != root) found.push_back(queue[i]);
        auto [from, to] = byParent.equal_range(queue[i]);
        for (auto it = from; it != to; ++it) {
            if (it->second->state != 'Z' && seen.insert(it->second->pid).second)
                queue.push_back(it->second->pid);
        }
    }
    return found;
}

unsigned long long startedAt(pid_t pid) {
    ProcEntry e;
    try {
        if (readProc(pid, e)) return e.started;
    } catch (const std::exception&) {
    }
    return 0;
}

// killStrays kills the tree of root (see strays) until nothing in it is left
// that we may signal; a few rounds catch what forks meanwhile.
void killStrays(pid_t root, unsigned long long rootStarted) {
    for (int round = 0; round < 20; ++round) {
        bool signalled = false;
        for (pid_t pid : strays(root, rootStarted)) {
            if (::kill(pid, SIGKILL) == 0) signalled = true;
        }
        if (!signalled) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// reapOrphans collects the ended orphans we adopted, so they do not pile up
// as zombies over a long run.
void reapOrphans() {
    std::lock_guard lock(running().mu);
    const auto& ours = running().children;
    const pid_t self = ::getpid();
    for (const auto& e : processTable()) {
        if (e.ppid == self && e.state == 'Z' && ours.count(e.pid) == 0) ::waitpid(e.pid, nullptr, WNOHANG);
    }
}
#else
void becomeSubreaper() {}
unsigned long long startedAt(pid_t) {
    return 0;
}
void killStrays(pid_t, unsigned long long) {}
void reapOrphans() {}
#endif

// Fd owns a file descriptor and closes it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// highFd moves fd above the standard streams, so dup2 onto 0..2 in the child
// never meets itself (a parent started with closed streams hands out 0..2).
int highFd(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// makePipe gives a close-on-exec pipe, or 0 and the error number.
int makePipe(Fd& read, Fd& write) {
    int fds[2];
#ifdef __linux__
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#else
    if (::pipe(fds) != 0) return errno;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    read = Fd(highFd(fds[0]));
    write = Fd(highFd(fds[1]));
    return read.valid() && write.valid() ? 0 : errno;
}

// ChildStreams: standard input from the null device, output and error into
// two pipes. The child's ends close in the parent once it has started.
struct ChildStreams {
    Fd in, outRead, outWrite, errRead, errWrite;

    int open() {
        in = Fd(highFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        if (!in.valid()) return errno;
        if (int err = makePipe(outRead, outWrite); err != 0) return err;
        return makePipe(errRead, errWrite);
    }
    void closeChildEnds() {
        in.reset();
        outWrite.reset();
        errWrite.reset();
    }
};

std::vector<char*> cStrings(const std::vector<std::string>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (const auto& s : list)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Process is a started child. It stays unreaped until collect, so that its
// pid and group id cannot be reused while we may still signal them; one
// dropped on an unexpected way out is killed and reaped.
struct Process {
    pid_t pid = -1;
    unsigned long long started = 0;  // start time, to tell its orphans (Linux)
    Fd pidfd;                        // readable once the child has ended; invalid where unsupported
    Fd out, err;
    bool reaped = false;

    Process() = default;
    Process(Process&& other) noexcept
        : pid(std::exchange(other.pid, -1)),
          started(other.started),
          pidfd(std::move(other.pidfd)),
          out(std::move(other.out)),
          err(std::move(other.err)),
          reaped(other.reaped) {}
    Process& operator=(Process&&) = delete;
    ~Process() {
        if (pid <= 0 || reaped) return;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        std::lock_guard lock(running().mu);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        running().children.erase(pid);
    }
};

Fd openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    // Close-on-exec by the kernel. Old kernels (before 5.3) and sandboxes
    // that forbid the call leave us with the polling fallback.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return Fd(static_cast<int>(fd));
#else
    (void)pid;
#endif
    return Fd();
}

std::string startText(const Launch& l, int err) {
    return "fork/exec " + l.path + ": " + errnoText(err);
}

#ifdef TROVANE_SPAWN_CHDIR
// dirError is why a chdir into dir would fail, or 0.
int dirError(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

// SpawnSetup holds posix_spawn's attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attrs_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attrs_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // prepare returns 0 or the error number of the step that failed.
    int prepare(const Launch& l, const ChildStreams& s) {
        int rc = ::posix_spawn_file_actions_adddup2(&actions_, s.in.get(), 0);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, s.outWrite.get(), 1);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, s.errWrite.get(), 2);
        if (rc == 0 && !l.dir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&actions_, l.dir.c_str());
        if (rc != 0) return rc;

        // Our own group, so a kill reaches everything the program starts.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : kResetSignals)
            sigaddset(&defaults, sig);
        rc = ::posix_spawnattr_setpgroup(&attrs_, 0);
        if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attrs_, &none);
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attrs_, &defaults);
        if (rc == 0) {
            rc = ::posix_spawnattr_setflags(
                &attrs_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        return rc;
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attrs() const { return &attrs_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attrs_;
};

// spawnChild starts through posix_spawn, which reports a failed exec (and a
// failed chdir) in its return value.
base::Expected<pid_t> spawnChild(const Launch& l, const ChildStreams& s, char* const* argv,
                                 char* const* envp) {
    SpawnSetup setup;
    if (int rc = setup.prepare(l, s); rc != 0) return base::Error(startText(l, rc));
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, l.path.c_str(), setup.actions(), setup.attrs(), argv, envp);
    if (rc == 0) return pid;
    // One error number for every step in the child: a working folder we
    // cannot enter explains it before the program does.
    if (!l.dir.empty()) {
        if (int why = dirError(l.dir); why != 0) return base::Error("chdir " + l.dir + ": " + errnoText(why));
    }
    return base::Error(startText(l, rc));
}
#endif

// What a forked child reports through the close-on-exec pipe when it cannot exec.
enum class Stage : int { setup, chdir, account, exec };
struct Failure {
    Stage stage;
    int err;
};

// The child between fork and exec may only make async-signal-safe calls:
// everything it needs was built before the fork.
struct ForkPlan {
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

[[noreturn]] void runForked(const ForkPlan& p) {
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kResetSignals)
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
            return "switch to user " + (l.account ? l.account->account.name : std::string()) + ": " + why;
        case Stage::setup:
        case Stage::exec:
            break;
    }
    return startText(l, f.err);
}

// forkChild starts through fork and exec, for what posix_spawn cannot do:
// dropping to another account. A failure before exec comes back through a
// close-on-exec pipe.
base::Expected<pid_t> forkChild(const Launch& l, const ChildStreams& s, char* const* argv,
                                char* const* envp) {
    std::vector<gid_t> groups;
    if (l.account) {
        for (auto g : l.account->groups)
            groups.push_back(static_cast<gid_t>(g));
    }
    Fd failRead, failWrite;
    if (int err = makePipe(failRead, failWrite); err != 0) return base::Error(startText(l, err));
    ForkPlan plan{l.path.c_str(),
                  argv,
                  envp,
                  l.dir.empty() ? nullptr : l.dir.c_str(),
                  l.account.has_value(),
                  l.account ? static_cast<uid_t>(l.account->account.uid) : 0,
                  l.account ? static_cast<gid_t>(l.account->account.gid) : 0,
                  groups.data(),
                  groups.size(),
                  s.in.get(),
                  s.outWrite.get(),
                  s.errWrite.get(),
                  failWrite.get()};
    pid_t pid = ::fork();
    if (pid < 0) return base::Error(startText(l, errno));
    if (pid == 0) runForked(plan);

    // Also from this side, so a kill right after the start finds the group.
    ::setpgid(pid, pid);
    failWrite.reset();
    Failure failure{};
    ssize_t got;
    do {
        got = ::read(failRead.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return base::Error(failureText(l, failure));
    }
    return pid;
}

// launchChild starts through posix_spawn unless an account switch (or a
// system without chdir in posix_spawn) needs fork.
base::Expected<pid_t> launchChild(const Launch& l, const ChildStreams& s, char* const* argv,
                                  char* const* envp) {
#ifdef TROVANE_SPAWN_CHDIR
    if (!l.account) return spawnChild(l, s, argv, envp);
#endif
    return forkChild(l, s, argv, envp);
}

// start launches l with its streams connected; the child's side of every
// pipe is closed here once it runs.
base::Expected<Process> start(const Launch& l) {
    ChildStreams streams;
    if (int err = streams.open(); err != 0) return base::Error(startText(l, err));
    std::vector<char*> argv = cStrings(l.argv);
    std::vector<char*> envp;
    if (!l.inheritEnv) envp = cStrings(l.env);
    char* const* env = l.inheritEnv ? environ : envp.data();

    becomeSubreaper();
    std::unique_lock lock(running().mu);
    auto pid = launchChild(l, streams, argv.data(), env);
    if (!pid) return pid.error();
    running().children[*pid] = l.viaSudo;
    lock.unlock();
    streams.closeChildEnds();
    Process p;
    p.pid = *pid;
    p.started = startedAt(p.pid);
    p.pidfd = openPidfd(p.pid);
    p.out = std::move(streams.outRead);
    p.err = std::move(streams.errRead);
    return p;
}

std::string signalText(int sig) {
    const char* name = ::strsignal(sig);
    std::string text = name != nullptr ? name : "signal " + std::to_string(sig);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "signal: " + text;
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

int pollMillis(Clock::duration wait) {
    if (wait <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

// Watch follows a started child to its end: pump output, wait for exit,
// kill the tree when the context ends, collect the status.
class Watch {
public:
    Watch(const base::Context& ctx, Process process, const Launch& l, Ended& e)
        : ctx_(ctx),
          p_(std::move(process)),
          abandonAfter_(l.abandonAfter),
          viaSudo_(l.viaSudo),
          grace_(l.killGrace),
          e_(e) {}

    // pumpOutput reads both streams until they close or are abandoned,
    // noticing the child's end and the context's on the way.
    void pumpOutput() {
        std::vector<char> chunk(64 * 1024);
        Fd* streams[2] = {&p_.out, &p_.err};
        for (;;) {
            if (!p_.pidfd.valid()) probeEnd();
            react();
            if (!streamsOpen()) return;

            pollfd pfds[3];
            int slot[3];
            nfds_t n = 0;
            for (int i = 0; i < 2; ++i) {
                if (!streams[i]->valid()) continue;
                pfds[n] = pollfd{streams[i]->get(), POLLIN, 0};
                slot[n++] = i;
            }
            if (watchPidfd()) {
                pfds[n] = pollfd{p_.pidfd.get(), POLLIN, 0};
                slot[n++] = -1;
            }
            if (::poll(pfds, n, pollMillis(nextWake())) <= 0) continue;
            for (nfds_t k = 0; k < n; ++k) {
                if (pfds[k].revents == 0) continue;
                if (slot[k] < 0) {
                    markEnded();
                    continue;
                }
                Fd& fd = *streams[slot[k]];
                ssize_t r = ::read(fd.get(), chunk.data(), chunk.size());
                if (r > 0) {
                    sinks_[slot[k]].append(chunk.data(), static_cast<std::size_t>(r));
                } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                    fd.reset();
                }
            }
        }
    }

    // waitForExit waits, once the streams are closed, until the child has
    // ended: on its pidfd, or else with a short, growing pause.
    void waitForExit() {
        auto idle = 1ms;
        while (!ended_) {
            if (!p_.pidfd.valid() && probeEnd()) break;
            react();
            if (watchPidfd()) {
                pollfd pfd{p_.pidfd.get(), POLLIN, 0};
                if (::poll(&pfd, 1, pollMillis(nextWake())) > 0) markEnded();
                continue;
            }
            if (killSent_) {
                std::this_thread::sleep_for(idle);
            } else {
                ctx_.WaitFor(idle);
            }
            idle = std::min<std::chrono::milliseconds>(idle * 2, kPollStep);
        }
    }

    // collect reaps the child and records how it ended and what it wrote.
    void collect() {
        e_.out = sinks_[0].text();
        e_.err = sinks_[1].text();
        int status = 0;
        pid_t reaped;
        {
            // Reaped and unlisted in one step: the pid may be reused at once.
            std::lock_guard lock(running().mu);
            do {
                reaped = ::waitpid(p_.pid, &status, 0);
            } while (reaped < 0 && errno == EINTR);
            running().children.erase(p_.pid);
        }
        p_.reaped = true;
        if (reaped != p_.pid) {
            e_.killed = false;
            e_.startErr = base::Error("wait: " + errnoText(lost_ ? ECHILD : errno));
            return;
        }
        if (WIFEXITED(status)) {
            e_.exited = true;
            e_.exitCode = WEXITSTATUS(status);
            e_.killed = false;  // it beat the kill
        } else if (WIFSIGNALED(status)) {
            e_.signal = signalText(WTERMSIG(status));
        }
    }

private:
    bool streamsOpen() const { return p_.out.valid() || p_.err.valid(); }
    bool watchPidfd() const { return !ended_ && p_.pidfd.valid(); }

    // probeEnd asks, without reaping, whether the child has ended.
    bool probeEnd() {
        if (!ended_ && hasEnded(p_.pid, lost_)) note();
        return ended_;
    }

    // markEnded follows the pidfd's word; the probe still tells whether
    // someone else reaped the child, after which its group is not ours to kill.
    void markEnded() {
        hasEnded(p_.pid, lost_);
        note();
    }

    void note() {
        ended_ = true;
        if (!endedAt_) endedAt_ = Clock::now();
        if (!ctx_.Done()) e_.endedInTime = true;
    }

    // react ends the tree once when the context ends, and gives up on
    // streams that outlive the program by more than abandonAfter.
    void react() {
        const auto now = Clock::now();
        if (!killSent_ && ctx_.Done()) {
            killSent_ = true;
            if (!ended_) {
                e_.killed = true;
                if (viaSudo_) {
                    // sudo runs the program in a session of its own, often as
                    // root: only sudo can pass our request on, and it relays
                    // TERM but cannot relay KILL.
                    ::kill(p_.pid, SIGTERM);
                    termAt_ = now;
                } else {
                    killTree();
                    endedAt_ = now;
                }
            } else if (!lost_) {
                // Ended already, but its children may still hold the streams.
                ::kill(-p_.pid, SIGKILL);
                if (!endedAt_) endedAt_ = now;
            }
        }
        if (termAt_ && !graceOver_ && now - *termAt_ >= grace_) {
            // The tree did not end within the grace: kill what we may reach
            // and stop waiting for the rest.
            graceOver_ = true;
            if (!ended_) killTree();
            p_.out.reset();
            p_.err.reset();
            if (!endedAt_) endedAt_ = now;
        }
        if (streamsOpen() && endedAt_ && now - *endedAt_ >= abandonAfter_) {
            e_.abandoned = true;
            p_.out.reset();
            p_.err.reset();
        }
    }

    void killTree() {
        ::kill(-p_.pid, SIGKILL);
        // The program may have left our group (setsid); the leader itself
        // still dies, and on Linux so does everything else it started.
        ::kill(p_.pid, SIGKILL);
        if (!lost_) killStrays(p_.pid, p_.started);
    }

    // nextWake: the time until something needs a look without any fd
    // turning ready: the context's deadline, the grace, the abandonment, or
    // the next look at a cancellation.
    Clock::duration nextWake() const {
        auto now = Clock::now();
        Clock::duration wait = kPollStep;
        if (!killSent_) {
            if (auto deadline = ctx_.Deadline()) wait = std::min(wait, *deadline - now);
        }
        if (termAt_ && !graceOver_) {
            wait = std::min(wait, std::chrono::duration_cast<Clock::duration>(*termAt_ + grace_ - now));
        }
        if (endedAt_ && streamsOpen()) {
            wait =
                std::min(wait, std::chrono::duration_cast<Clock::duration>(*endedAt_ + abandonAfter_ - now));
        }
        return wait;
    }

    const base::Context& ctx_;
    Process p_;
    base::Duration abandonAfter_;
    bool viaSudo_;
    base::Duration grace_;
    Ended& e_;
    BoundedOutput sinks_[2];
    bool ended_ = false, lost_ = false, killSent_ = false, graceOver_ = false;
    std::optional<Clock::time_point> endedAt_, termAt_;
};

}  // namespace

Ended spawn(const base::Context& ctx, const Launch& l) {
    Ended e;
    auto process = start(l);
    if (!process) {
        e.startErr = process.error();
        return e;
    }
    Watch watch(ctx, std::move(*process), l, e);
    watch.pumpOutput();
    watch.waitForExit();
    watch.collect();
    reapOrphans();
    return e;
}

void EndAllRunning() {
    std::vector<std::pair<pid_t, bool>> children;
    {
        std::lock_guard lock(running().mu);
        children.assign(running().children.begin(), running().children.end());
    }
    for (const auto& [pid, sudo] : children) {
        if (sudo) {
            ::kill(pid, SIGTERM);
            continue;
        }
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The process is going away: every orphan we adopted goes with it.
        killStrays(pid, 0);
    }
}

}  // namespace trovane::run
