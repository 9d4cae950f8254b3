// Starting a child on POSIX systems: through posix_spawn in its own process
// group with default signals and an empty signal mask; only a switch to
// another account (as root) forks, to change identity between fork and exec.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/process_posix.h"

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

}  // namespace

int ChildStreams::open() {
    in = Fd(highFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!in.valid()) return errno;
    if (int err = makePipe(outRead, outWrite); err != 0) return err;
    return makePipe(errRead, errWrite);
}

std::vector<char*> cStrings(const std::vector<std::string>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (const auto& s : list)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

int ChildStreams::openDiscarding() {
    in = Fd(highFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!in.valid()) return errno;
    outWrite = Fd(highFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    if (!outWrite.valid()) return errno;
    errWrite = Fd(highFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    return errWrite.valid() ? 0 : errno;
}

std::string signalText(int sig) {
    const char* name = ::strsignal(sig);
    std::string text = name != nullptr ? name : "signal " + std::to_string(sig);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "signal: " + text;
}

std::string startText(const Launch& l, int err) {
    return "fork/exec " + l.path + ": " + errnoText(err);
}

namespace {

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

}  // namespace

base::Expected<pid_t> launchChild(const Launch& l, const ChildStreams& s, char* const* argv,
                                  char* const* envp) {
#ifdef TROVANE_SPAWN_CHDIR
    if (!l.account) return spawnChild(l, s, argv, envp);
#endif
    return forkChild(l, s, argv, envp);
}

}  // namespace trovane::run
