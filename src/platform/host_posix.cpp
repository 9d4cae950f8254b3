// POSIX host primitives: environment, home, temporary folder, folder
// creation, host name, elevation and wildcard lookup through glob(3).
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/account.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace trovane::platform {

std::optional<std::string> hostEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> homeDir() {
    if (auto h = hostEnv("HOME"); h && !h->empty()) return h;
    // Services started without HOME still have a passwd entry.
    if (auto account = LookupAccount(static_cast<std::uint32_t>(geteuid()));
        account && !account->home.empty())
        return account->home;
    return std::nullopt;
}

std::string tempDir() {
    if (auto t = hostEnv("TMPDIR"); t && !t->empty()) return *t;
    return "/tmp";
}

bool makeDirs(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Create each missing level in turn; a level that appears meanwhile is fine.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool globExistsHost(const std::string& pattern) {
    if (!WildcardValid(pattern, true)) return false;
    int flags = GLOB_NOSORT;
#ifdef GLOB_PERIOD
    flags |= GLOB_PERIOD;  // "*" matches names with a leading dot too
#endif
    glob_t g{};
    if (glob(pattern.c_str(), flags, nullptr, &g) != 0) {
        globfree(&g);
        return false;
    }
    // With GLOB_PERIOD a wildcard element can match "." or "..", which are
    // not entries of the folder: such results do not count.
    auto split = [](const std::string& s) {
        std::vector<std::string> out;
        size_t i = 0;
        while (i < s.size()) {
            const size_t j = s.find('/', i);
            const size_t end = j == std::string::npos ? s.size() : j;
            if (end > i) out.push_back(s.substr(i, end - i));
            i = end + 1;
        }
        return out;
    };
    const auto want = split(pattern);
    bool found = false;
    for (size_t k = 0; k < g.gl_pathc && !found; ++k) {
        const auto got = split(g.gl_pathv[k]);
        bool real = true;
        for (size_t e = 0; e < got.size() && e < want.size(); ++e) {
            if ((got[e] == "." || got[e] == "..") && got[e] != want[e]) real = false;
        }
        found = real;
    }
    globfree(&g);
    return found;
}

std::string Hostname() {
    char buf[256 + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "unknown";
    return std::string(buf);
}

bool IsElevated() {
    return geteuid() == 0;
}

bool CanEscalate() {
    if (IsElevated()) return true;
    // Elevation goes through "sudo -n"; without sudo on PATH there is no way up.
    const auto path = hostEnv("PATH");
    if (!path) return false;
    size_t i = 0;
    while (i <= path->size()) {
        size_t j = path->find(':', i);
        if (j == std::string::npos) j = path->size();
        const std::string dir = path->substr(i, j - i);
        if (!dir.empty()) {
            const std::string candidate = dir + "/sudo";
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return true;
            }
        }
        i = j + 1;
    }
    return false;
}

}  // namespace trovane::platform
