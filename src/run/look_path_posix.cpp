// Search-path lookup on POSIX systems, after Go's exec.LookPath.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text.h"
#include "run/spawn.h"

namespace trovane::run {

namespace {

// findExecutable accepts a regular file that we may execute.
base::Expected<void> findExecutable(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return base::Error(errnoText(errno));
    if (S_ISDIR(st.st_mode)) return base::Error(errnoText(EISDIR));
    if (!S_ISREG(st.st_mode)) return base::Error(errnoText(EACCES));
    if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) return base::Error(errnoText(errno));
    return {};
}

}  // namespace

base::Expected<std::string> lookPath(const std::string& name) {
    auto fail = [&](const std::string& why) {
        return base::Error("exec: " + base::Quote(name) + ": " + why);
    };
    if (name.find('/') != std::string::npos) {
        if (auto st = findExecutable(name); !st) return fail(st.error().message);
        return name;
    }
    const char* env = std::getenv("PATH");
    if (!name.empty() && env != nullptr && *env != '\0') {
        for (const auto& dir : base::Split(env, ":")) {
            auto path = (dir.empty() ? std::string(".") : dir) + "/" + name;
            if (!findExecutable(path)) continue;
            // A match in a relative folder depends on where we happen to
            // stand; running it would let the current folder pick the program.
            if (path[0] != '/') return fail("cannot run executable found relative to current directory");
            return path;
        }
    }
    return fail("executable file not found in $PATH");
}

}  // namespace trovane::run
