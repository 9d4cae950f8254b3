// Internal to the POSIX runner: what starting a child, watching it and the
// hunt for what it left behind share. Not for other modules.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "run/spawn.h"

namespace trovane::run {

// The caller may block or ignore these in its threads; the program starts
// with the defaults.
inline constexpr int kResetSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT};

// ChildKind tells how a child of ours is followed.
enum class ChildKind {
    exec,     // Exec waits for it
    sudo,     // Exec waits for it; started through sudo
    started,  // Start started it and its handle waits for it
};

// Running is every child Exec or Start has started and not yet reaped. A
// start holds the lock until its child is listed, so a scan for orphans
// never mistakes another run's fresh child for one.
struct Running {
    std::mutex mu;
    std::map<pid_t, ChildKind> children;
};

Running& running();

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

// ChildStreams: standard input from the null device, output and error into
// two pipes. The child's ends close in the parent once it has started.
struct ChildStreams {
    Fd in, outRead, outWrite, errRead, errWrite;

    // open returns 0 or the error number.
    int open();
    // openDiscarding is open with both outputs on the null device: nothing
    // to read, nothing to fill.
    int openDiscarding();
    void closeChildEnds() {
        in.reset();
        outWrite.reset();
        errWrite.reset();
    }
};

std::vector<char*> cStrings(const std::vector<std::string>& list);

std::string startText(const Launch& l, int err);

// signalText: "signal: " and the system's name of sig, starting lower-case.
std::string signalText(int sig);

// launchChild starts l with the given streams, through posix_spawn unless an
// account switch (or a system without chdir in posix_spawn) needs fork. The
// child starts in a process group of its own, with default signals and an
// empty signal mask.
base::Expected<pid_t> launchChild(const Launch& l, const ChildStreams& s, char* const* argv,
                                  char* const* envp);

// The hunt for what a program left behind (orphans_linux.cpp). Elsewhere
// nothing outside the process group can be found.
#ifdef __linux__
// becomeSubreaper makes us adopt what a program leaves behind.
void becomeSubreaper();
// startedAt is when pid started, to tell its orphans; 0 when unknown.
unsigned long long startedAt(pid_t pid);
// killStrays kills the tree of root, orphans adopted since rootStarted
// included, until nothing in it is left that we may signal.
void killStrays(pid_t root, unsigned long long rootStarted);
// reapOrphans collects the ended orphans we adopted.
void reapOrphans();
#else
inline void becomeSubreaper() {}
inline unsigned long long startedAt(pid_t) {
    return 0;
}
inline void killStrays(pid_t, unsigned long long) {}
inline void reapOrphans() {}
#endif

}  // namespace trovane::run
