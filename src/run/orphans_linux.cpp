// The hunt, on Linux, for what a program left behind: we are a child
// subreaper, and the process table under /proc tells a run's descendants and
// the orphans we adopted since it started.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run/process_posix.h"

namespace trovane::run {
namespace {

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

// ourChildren lists our children, from every thread's list (an adopted
// orphan is given to one of our threads).
std::vector<pid_t> ourChildren() {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + d->d_name + "/children");
        long pid = 0;
        while (in >> pid)
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return out;
}

}  // namespace

// On Linux we are a child subreaper: what a program leaves behind when its
// parent ends (a helper in its own session, a double-forked daemon) becomes
// our child instead of init's, so a time-out can still find and end it.
void becomeSubreaper() {
    int on = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &on) == 0 && on != 0) return;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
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
// as zombies over a long run. Only our own children are looked at, which is
// cheap enough for every run.
void reapOrphans() {
    std::lock_guard lock(running().mu);
    const auto& ours = running().children;
    for (pid_t pid : ourChildren()) {
        if (ours.count(pid) != 0) continue;
        ProcEntry e;
        try {
            if (readProc(pid, e) && e.state == 'Z') ::waitpid(pid, nullptr, WNOHANG);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace trovane::run
